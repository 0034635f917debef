/*
 * Checks the typed access to JSON command requests and responses by dotted key. Tests wrap a
 * document in a view, read or write through the C functions, then compare the document's compact
 * text and the captured log, so a refused write must leave both the text unchanged and, in the
 * cases checked, one message behind. Inner views are obtained from outer ones and write into the
 * same document. The later tests cover how long such views hold while the document changes, and
 * how deep they may go.
 */
#include "common/zur_command_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/captured_log.h"
#include "common/zur_json.h"

namespace {

using zur::json::Document;
using zur::test::CapturedLog;

// Captures log output from debug level up and makes views of a document. The views work on the
// document they are given, so it has to outlive them.
class CommandJson : public ::testing::Test {
protected:
    void SetUp() override { CapturedLog::install(ZUR_LOG_LEVEL_DEBUG); }

    command_request_t request(const Document& document) { return {zur::json::ObjectHandle(document)}; }
    command_response_t response(Document& document) { return {zur::json::ObjectHandle(document)}; }
};

TEST_F(CommandJson, TypedGetsCheckTheJsonTypeExactly)
{
    // Holds the key "zur.include" twice, once as a path through "zur" and once as a literal member
    // name, to show which one a dotted key finds.
    const Document doc = zur::json::Parse(R"({"update_period": 2, "as_text": "2", "ratio": 0.25, "on": true,
        "zur": {"include": "a,b", "deep": {"flag": false}}, "zur.include": "literal"})");
    const command_request_t req = request(doc);

    // Starts at a value that is not in the document, so a successful read can be told from no
    // write.
    float number = -1;
    EXPECT_TRUE(cmd_get_float_by_key(&req, "update_period", &number));
    EXPECT_EQ(number, 2.0f);
    EXPECT_TRUE(cmd_get_float_by_key(&req, "ratio", &number));
    EXPECT_EQ(number, 0.25f);
    number = -1;
    // The text "2" is not converted to a number: a wrong type fails just as a missing key does,
    // with the same message.
    EXPECT_FALSE(cmd_get_float_by_key(&req, "as_text", &number));
    EXPECT_EQ(number, -1.0f); // untouched
    EXPECT_EQ(CapturedLog::count("[cmd] Unable to find number with name as_text in JSON request"), 1u);

    const char* text = nullptr;
    EXPECT_TRUE(cmd_get_string_by_key(&req, "zur.include", &text));
    EXPECT_STREQ(text, "a,b"); // the nested member, not the one named "zur.include"
    // The same address, not just the same text: the result points into the document, so it must
    // not be freed and is good only while that member stays unchanged.
    EXPECT_EQ(text, zur::json::DotGet(doc, "zur.include")->get_ref<const std::string&>().c_str());
    EXPECT_FALSE(cmd_get_string_by_key(&req, "update_period", &text));
    EXPECT_EQ(CapturedLog::count("[cmd] Unable to find string with name update_period in JSON request"), 1u);

    // Starts as true, so that reading false proves the output was written.
    bool flag = true;
    EXPECT_TRUE(cmd_get_bool_by_key(&req, "zur.deep.flag", &flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(cmd_get_bool_by_key(&req, "on", &flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(cmd_get_bool_by_key(&req, "zur.deep.missing", &flag));
    EXPECT_EQ(CapturedLog::count("[cmd] Unable to find boolean with name zur.deep.missing in JSON request"),
              1u);

    // A null request or a null key is an ordinary failure, not a crash.
    EXPECT_FALSE(cmd_get_float_by_key(nullptr, "update_period", &number));
    EXPECT_FALSE(cmd_get_float_by_key(&req, nullptr, &number));
}

TEST_F(CommandJson, TypedSetsCreateNestedObjectsAndReplace)
{
    Document doc = Document::object();
    command_response_t resp = response(doc);
    // The object "zur" does not exist yet and is created on the way to the last step.
    EXPECT_TRUE(cmd_set_float_by_key(&resp, "zur.update_period", 2.5f));
    EXPECT_TRUE(cmd_set_string_by_key(&resp, "zur.schema_id", "ab/cd"));
    EXPECT_TRUE(cmd_set_bool_by_key(&resp, "enabled", true));
    EXPECT_TRUE(cmd_set_float_by_key(&resp, "zur.update_period", 3.0f)); // replaces, keeps its place
    // A whole number is written without a fraction, 3.0 as 3, and a slash in a string comes out as
    // \/.
    EXPECT_EQ(zur::json::CompactText(doc),
              R"({"zur":{"update_period":3,"schema_id":"ab\/cd"},"enabled":true})");

    // Setting through a member that is not an object fails and changes nothing.
    EXPECT_FALSE(cmd_set_bool_by_key(&resp, "enabled.sub", false));
    EXPECT_EQ(CapturedLog::count("[cmd] Unable to set boolean name enabled.sub to JSON response"), 1u);
    // A null text is refused instead of being stored as JSON null.
    EXPECT_FALSE(cmd_set_string_by_key(&resp, "x", nullptr));
    EXPECT_EQ(CapturedLog::count("[cmd] Unable to set string name x to JSON response"), 1u);
    // JSON has no way to write NaN, so the value is refused before the member is created.
    EXPECT_FALSE(cmd_set_float_by_key(&resp, "nan", std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(CapturedLog::count("[cmd] Unable to set number name nan to JSON response"), 1u);
    EXPECT_EQ(zur::json::CompactText(doc),
              R"({"zur":{"update_period":3,"schema_id":"ab\/cd"},"enabled":true})");
}

TEST_F(CommandJson, StringArrays)
{
    const Document doc = zur::json::Parse(R"({"zur": {"include": ["a", "b/c", ""]}, "empty": [],
        "mixed": ["a", 1, "b"], "text": "a"})");
    const command_request_t req = request(doc);

    // The list and its strings belong to the caller, who gives them back with
    // zur_free_string_array.
    zur_string_array_t* list = cmd_get_string_array_by_key(&req, "zur.include");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 3u);
    EXPECT_STREQ(list->strings[0], "a");
    EXPECT_STREQ(list->strings[1], "b/c");
    EXPECT_STREQ(list->strings[2], "");
    zur_free_string_array(list);

    // An empty array gives a list with count 0, which still has to be freed; null is kept for
    // failure.
    list = cmd_get_string_array_by_key(&req, "empty");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 0u);
    zur_free_string_array(list);

    // One element of another type rejects the whole array, with no partial list. The index in the
    // message counts from 0, so it names the number 1 after "a".
    EXPECT_EQ(cmd_get_string_array_by_key(&req, "mixed"), nullptr);
    EXPECT_EQ(CapturedLog::count("[cmd] Element 1 of array 'mixed' is not a string"), 1u);
    EXPECT_EQ(cmd_get_string_array_by_key(&req, "text"), nullptr);
    EXPECT_EQ(CapturedLog::count("[cmd] Unable to find array with name text in JSON request"), 1u);
    // Cleared first, because the two messages above would make the emptiness check below fail.
    CapturedLog::clear();
    EXPECT_EQ(cmd_get_string_array_by_key(nullptr, "text"), nullptr);
    EXPECT_EQ(cmd_get_string_array_by_key(&req, nullptr), nullptr);
    EXPECT_TRUE(CapturedLog::snapshot().empty()); // silently

    Document out = Document::object();
    command_response_t resp = response(out);
    // Passed by address when appending, so the call can change the caller's pointer; the variable
    // must be used afterwards, not a copy taken before.
    zur_string_array_t* values = zur_init_string_array();
    ASSERT_TRUE(zur_append_string_array(&values, "x"));
    ASSERT_TRUE(zur_append_string_array(&values, "y"));
    // The list owns its strings, so the old one is freed before its slot is set to null.
    free(values->strings[1]);
    values->strings[1] = nullptr; // a null element is written as ""
    EXPECT_TRUE(cmd_set_string_array_by_key(&resp, "zur.exclude", values));
    // A null list is written as an empty array, and the call succeeds.
    EXPECT_TRUE(cmd_set_string_array_by_key(&resp, "none", nullptr));
    zur_free_string_array(values);
    EXPECT_EQ(zur::json::CompactText(out), R"({"zur":{"exclude":["x",""]},"none":[]})");

    // "none" is now an array, so the path cannot go through it to a member "x".
    EXPECT_FALSE(cmd_set_string_array_by_key(&resp, "none.x", nullptr));
    EXPECT_EQ(CapturedLog::count("[cmd] failed to set array none.x to JSON response"), 1u);
    EXPECT_FALSE(cmd_set_string_array_by_key(nullptr, "a", nullptr));
    EXPECT_EQ(zur::json::CompactText(out), R"({"zur":{"exclude":["x",""]},"none":[]})");
}

TEST_F(CommandJson, InternalRequests)
{
    const Document doc = zur::json::Parse(R"({"providers": {"p": {"enabled": true}, "s": "text"}})");
    const command_request_t req = request(doc);
    command_request_t inner{nullptr};
    // The inner request acts as a root of its own: the keys used on it below start inside "p".
    ASSERT_TRUE(cmd_get_internal_request_by_key(&req, &inner, "providers.p"));
    bool enabled = false;
    EXPECT_TRUE(cmd_get_bool_by_key(&inner, "enabled", &enabled));
    EXPECT_TRUE(enabled);

    command_request_t untouched{nullptr};
    // Both a member that is no object and a missing one fail, and the output view stays as it was.
    EXPECT_FALSE(cmd_get_internal_request_by_key(&req, &untouched, "providers.s"));
    EXPECT_FALSE(cmd_get_internal_request_by_key(&req, &untouched, "providers.q"));
    EXPECT_EQ(untouched.object, nullptr);
    EXPECT_EQ(CapturedLog::count("[cmd] Unable to get internal object to request by dot name providers.s"),
              1u);
}

TEST_F(CommandJson, InternalResponsesAreCreatedOnceAndReused)
{
    Document doc = zur::json::Parse(R"({"a": "text", "b": "text"})");
    command_response_t resp = response(doc);

    command_response_t x{nullptr};
    // Creates "providers" and "x" in one call, as neither is in the document.
    ASSERT_TRUE(cmd_get_internal_response_by_key(&resp, &x, "providers.x"));
    EXPECT_TRUE(cmd_set_bool_by_key(&x, "enabled", true));
    command_response_t again{nullptr};
    ASSERT_TRUE(cmd_get_internal_response_by_key(&resp, &again, "providers.x"));
    // The second call finds the object made by the first, so the values set through the two views
    // end up side by side.
    EXPECT_EQ(zur::command::ResponseObject(&again), zur::command::ResponseObject(&x));
    EXPECT_TRUE(cmd_set_string_by_key(&again, "state", "on"));

    // Through a string: refused, the string stays.
    command_response_t refused{nullptr};
    EXPECT_FALSE(cmd_get_internal_response_by_key(&resp, &refused, "a.b"));
    EXPECT_EQ(CapturedLog::count("[cmd] Unable to add internal JSON object by dot name a.b"), 1u);
    // At the last step: the string becomes an empty object.
    command_response_t b{nullptr};
    EXPECT_TRUE(cmd_get_internal_response_by_key(&resp, &b, "b"));
    EXPECT_EQ(cmd_get_number_of_items(&b), 0u);
    // The replaced "b" keeps its place before "providers", although it became an object after that
    // member was added.
    EXPECT_EQ(zur::json::CompactText(doc),
              R"({"a":"text","b":{},"providers":{"x":{"enabled":true,"state":"on"}}})");
}

TEST_F(CommandJson, ViewsSurviveMembersAddedBesideThem)
{
    // A view handed out earlier must stay valid while its parent grows.
    Document doc = Document::object();
    command_response_t resp = response(doc);
    // Both views are taken before the loop and used after it; one lies beside the new members, the
    // other among the new providers.
    command_response_t zur_section{nullptr};
    command_response_t first_provider{nullptr};
    ASSERT_TRUE(cmd_get_internal_response_by_key(&resp, &zur_section, "zur"));
    ASSERT_TRUE(cmd_get_internal_response_by_key(&resp, &first_provider, "providers.p0"));
    // Enough additions on two levels to make growing storage move its elements, which would leave
    // a plain pointer into it dangling.
    for (int i = 0; i < 200; ++i) {
        const std::string name = "member" + std::to_string(i);
        ASSERT_TRUE(cmd_set_float_by_key(&resp, name.c_str(), static_cast<float>(i)));
        const std::string provider = "providers.p" + std::to_string(i + 1);
        command_response_t view{nullptr};
        ASSERT_TRUE(cmd_get_internal_response_by_key(&resp, &view, provider.c_str()));
    }
    // The old views must write into the current document, which the reads through doc confirm.
    EXPECT_TRUE(cmd_set_float_by_key(&zur_section, "update_period", 1.0f));
    EXPECT_TRUE(cmd_set_bool_by_key(&first_provider, "enabled", false));
    EXPECT_EQ(doc["zur"]["update_period"], 1.0);
    EXPECT_EQ(doc["providers"]["p0"]["enabled"], false);
    // "p0" from before the loop and "p1" to "p200" from within it.
    EXPECT_EQ(doc["providers"].size(), 201u);
}

TEST_F(CommandJson, StaleAndTooDeepResponseViews)
{
    Document doc = Document::object();
    command_response_t resp = response(doc);
    command_response_t inner{nullptr};
    ASSERT_TRUE(cmd_get_internal_response_by_key(&resp, &inner, "a.b"));
    // The object behind the view is replaced by a text: the view fails cleanly.
    doc["a"] = "text";
    // A response view looks its object up again when used, so it notices that "a" no longer leads
    // to an object and gives null.
    EXPECT_EQ(zur::command::ResponseObject(&inner), nullptr);
    EXPECT_FALSE(cmd_set_bool_by_key(&inner, "x", true));
    EXPECT_EQ(cmd_get_number_of_items(&inner), 0u);
    EXPECT_EQ(zur::json::CompactText(doc), R"({"a":"text"})");

    // Builds "l0.l1..." with exactly ZUR_CMD_RESPONSE_MAX_DEPTH steps, the longest path a view may
    // have.
    std::string deep = "l0";
    for (int i = 1; i < ZUR_CMD_RESPONSE_MAX_DEPTH; ++i)
        deep += ".l" + std::to_string(i);
    command_response_t deepest{nullptr};
    ASSERT_TRUE(cmd_get_internal_response_by_key(&resp, &deepest, deep.c_str()));
    // The depth counts the steps from the document's root.
    EXPECT_EQ(deepest.depth, static_cast<uint32_t>(ZUR_CMD_RESPONSE_MAX_DEPTH));
    EXPECT_TRUE(cmd_set_float_by_key(&deepest, "v", 1.0f)); // members of the deepest view are fine
    command_response_t beyond{nullptr};
    // One step too many is refused whether it starts at the deepest view or comes as one long path
    // from the root.
    EXPECT_FALSE(cmd_get_internal_response_by_key(&deepest, &beyond, "more"));
    EXPECT_FALSE(cmd_get_internal_response_by_key(&resp, &beyond, (deep + ".more").c_str()));
    EXPECT_EQ(zur::json::DotGet(doc, deep + ".more"), nullptr); // nothing was created
    EXPECT_EQ(*zur::json::DotGet(doc, deep + ".v"), 1.0);
}

TEST_F(CommandJson, ItemsInDocumentOrder)
{
    // The names are out of alphabetical order on purpose, so a container that sorts its keys would
    // fail here.
    Document doc = zur::json::Parse(R"({"z": 1, "a": {"k": 1}, "m": 3})");
    const command_request_t req = request(doc);
    ASSERT_EQ(cmd_get_number_of_items(&req), 3u);
    EXPECT_STREQ(cmd_get_item_name(&req, 0), "z");
    EXPECT_STREQ(cmd_get_item_name(&req, 1), "a");
    EXPECT_STREQ(cmd_get_item_name(&req, 2), "m");
    // Valid indexes run from 0 to count - 1; the count itself already gives null.
    EXPECT_EQ(cmd_get_item_name(&req, 3), nullptr);
    // The cast picks the request overload, since a bare nullptr would fit the response overload as
    // well.
    EXPECT_EQ(cmd_get_number_of_items(static_cast<const command_request_t*>(nullptr)), 0u);

    command_response_t resp = response(doc);
    command_response_t inner{nullptr};
    ASSERT_TRUE(cmd_get_internal_response_by_key(&resp, &inner, "a"));
    // Counting and naming work the same way on a response view, here for the object inside "a".
    EXPECT_EQ(cmd_get_number_of_items(&inner), 1u);
    EXPECT_STREQ(cmd_get_item_name(&inner, 0), "k");
}

} // namespace
