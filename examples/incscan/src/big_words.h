/* big_words variant */
