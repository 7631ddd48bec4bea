/* slow_io variant */
