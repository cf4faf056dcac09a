/* The start-up of a Windows program under Wine, to take from the Windows
 * build's times: a console program of the same C runtime that does nothing.
 *
 *   wine symbridge-winstart.exe
 */
int main(void) { return 0; }
