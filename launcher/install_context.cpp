// The one installation context record and the module data kept beside it.
// Static storage: every byte is 0 when the process starts.
#include "install_context.h"

InstallContextRecord InstallContext;
HWND hwndMainWindow;
PFN_DISK_PROMPT pfnDiskPrompt;
