// A service library without the folder entry.

extern "C" __attribute__((visibility("default"))) int MERX_Service_Other() { return 0; }
