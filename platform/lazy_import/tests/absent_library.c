/* Defines the function whose library the test expects to be missing. */
int absent_answer(void) { return 42; }
