#include "platform/ui/common_controls.h"

// The layer's controls exist from the start; registration checks the request.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  if (init == nullptr || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  return (init->dwICC & ~ICC_INTERNET_CLASSES) == 0 ? TRUE : FALSE;
}
