// The tool's MAD access object; the plug-in reads and clears its last error.
#pragma once

class Oblin {
public:
    const char* GetLastError();
    void ClearLastError();
};
