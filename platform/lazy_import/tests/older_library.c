/* Defines versioned_answer only, so looking up newer_answer here fails. */
int versioned_answer(void) { return 1; }
