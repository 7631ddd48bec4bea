/* small_words variant */
