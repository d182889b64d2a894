// LeakSanitizer off for this one binary. Its tracer, which stops every thread at exit to scan
// their stacks, crashed in 2 to 4 of 10 to 15 runs of the in-process engine tests, depending only
// on the binary's layout (an empty test added was enough; 0 of 60 before), and never reported a
// leak; about 175 later runs did not show it again, so its cause is not known. A crash at exit
// fails the whole suite on a machine that meets it. Leaks of the engines' code stay checked by the
// process engine's, the sound's and the fault tests' binaries, which run the same engines.
extern "C" int __lsan_is_turned_off() { return 1; }
