/*
 * Hands the command line to the shared window-test runner, whose result becomes the exit code.
 */
#include "QuickSupport.h"

int main(int argc, char** argv) { return zelmor::test::runWindowTests(argc, argv); }
