#pragma once

// A UCP context on loopback, a page registry over it and three heap pages.

#include <gtest/gtest.h>

#include <vector>

#include "transport/ucx_env.h"
#include "transport/zur_ucp_page_registry.h"

namespace zur::test {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zur::test::UseLoopbackUcx();
        ucp_params_t params{};
        params.field_mask = UCP_PARAM_FIELD_FEATURES;
        params.features = UCP_FEATURE_TAG | UCP_FEATURE_RMA;
        if (ucp_init(&params, nullptr, &context_) != UCS_OK) GTEST_SKIP() << "no UCP context on this machine";
        registry_ = zur_create_ucp_page_registry(context_);
        ASSERT_NE(registry_, nullptr);
        for (int i = 0; i < 3; ++i) {
            zur_page_allocation_t allocation{};
            allocation.kind = ZUR_PAGE_ALLOCATION_HEAP;
            pages_.push_back(zur_create_data_page(0, 4096, &allocation));
            ASSERT_NE(pages_.back(), nullptr);
        }
    }
    void TearDown() override
    {
        zur_destroy_ucp_page_registry(registry_);
        for (zur_data_page_t* page : pages_)
            zur_destroy_data_page(page);
        if (context_) ucp_cleanup(context_);
    }
    ucp_context_h context_ = nullptr;
    zur_ucp_page_registry_t* registry_ = nullptr;
    std::vector<zur_data_page_t*> pages_;
};

} // namespace zur::test
