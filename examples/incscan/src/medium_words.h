/* medium_words variant */
