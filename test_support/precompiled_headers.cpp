// The program that compiles the test programs' shared precompiled headers. It holds
// no test of its own.
