// Stand-in for the cabinet service library: reports $QV_TEST_VAULTRY_FOLDER.

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int32_t MERX_Service_GetVaultryFolder(int32_t kind,
                                                                                        char* buffer,
                                                                                        int32_t size) {
  // Read on each call, so a test can change the folder while the library stays loaded.
  const char* folder = std::getenv("QV_TEST_VAULTRY_FOLDER");
  if (kind != 1 || !buffer || size < 1 || !folder) return 0;
  // strncpy adds no terminator when it fills its limit, so the last byte is set by hand.
  std::strncpy(buffer, folder, std::size_t(size) - 1);
  buffer[size - 1] = 0;
  return 1;
}
