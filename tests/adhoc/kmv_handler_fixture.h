#pragma once

// The remote-provider handler's environment for tests: enabled, the stand-in
// client library named by QEL_CLIENT_SO and a temporary installation root;
// all of it unset at tear-down.

#include <stdlib.h>

#include <string>

#include "adhoc/kmv_test_files.h"

namespace zur::test {

inline const std::string kStub = std::string(ZUR_FAKES_DIR) + "/libfake_qel_client.so";

class KMVHandlerFixture : public KMVFilesFixture {
protected:
    void SetUp() override
    {
        KMVFilesFixture::SetUp();
        Clear();
        setenv("ZUR_KMV_COLLECTION_ENABLE", "1", 1);
        setenv("QEL_CLIENT_SO", kStub.c_str(), 1);
        setenv("ZUR_ROOT", (root_ + "/install").c_str(), 1);
    }

    void TearDown() override
    {
        Clear();
        KMVFilesFixture::TearDown();
    }

    static void Clear()
    {
        for (const char* name : {"ZUR_KMV_COLLECTION_ENABLE", "KMV_COLLECTION_ENABLE", "QEL_CLIENT_SO",
                                 "ZUR_ROOT", "FAKE_QEL_CLIENT_INIT_FAIL"})
            unsetenv(name);
    }

    static bool Logged(const std::string& text) { return !CapturedLog::matching(text).empty(); }
};

} // namespace zur::test
