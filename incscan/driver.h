// driver.h: the entry routine of incscan, which owns the run's records and hands them
// to the modules in the order of the run.
#pragma once
#include <string>
#include <vector>

struct macro_store;

// The handler of fatal signals: the Makefile keeps what was written so far.
void handle_signal(int signo);

// The predefined symbols, then the -D texts, into the store's predefined table.
void predefine_macros(macro_store& store, const std::vector<std::string>& defines);

int incscan_main(int argc, char** argv);
