/* Stands in for the system's <windows.h> when the public headers are checked
 * as a Windows program would include them: none of them may pull it in, as
 * its min and max macros break C++ callers. */
#error "a public header of mvctrl00 included <windows.h>"
