/* Defines newer_answer beside versioned_answer, which older_library.c defines alone. */
int versioned_answer(void) { return 2; }
int newer_answer(void) { return 3; }
