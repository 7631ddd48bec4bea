#!/bin/sh
# Renders a manual page with every warning on and fails on any diagnostic.
# groff is preferred; mandoc serves where groff is missing; with neither the test is skipped.
page=$1
if command -v groff >/dev/null 2>&1; then
  out=$(groff -man -ww -z "$page" 2>&1) || { echo "$out"; exit 1; }
elif command -v mandoc >/dev/null 2>&1; then
  out=$(mandoc -Tlint -Wwarning "$page" 2>&1) || { echo "$out"; exit 1; }
else
  echo "neither groff nor mandoc found: $page not checked"
  exit 77
fi
if [ -n "$out" ]; then
  echo "$out"
  exit 1
fi
