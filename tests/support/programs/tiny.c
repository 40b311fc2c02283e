/*
 * A Windows program that does nothing and exits with status 0.
 */
#include <windows.h>
int WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d) { return 0; }
