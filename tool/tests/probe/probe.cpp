// A DLL with nothing in it but what the .rc beside it gives (or nothing at
// all): the files a game folder may hold under the name DSOUND.dll.
extern "C" __declspec(dllexport) int ProbeMarker() { return 1; }
