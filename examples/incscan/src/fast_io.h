/* fast_io variant */
