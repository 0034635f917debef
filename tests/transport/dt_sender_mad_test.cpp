// The transfer sender in MAD mode: every MAD it would send is captured by a
// stand-in of the umad calls and checked with Python struct.

#include <gtest/gtest.h>
#include <infiniband/umad.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/captured_log.h"
#include "transport/capture_mad.h"
#include "transport/dt_test_support.h"
#include "transport/zur_dt_mad.h"
#include "transport/zur_dt_sender.h"

namespace {

using zur::test::CapturedLog;
using zur::test::CaptureMad;
using zur::test::SentMad;

// Puts mad_ in place of the umad calls for the length of one test. A sender uses it through a
// plain pointer, so the tests destroy their senders before the fixture goes away.
class DtSenderMad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With ZUR_DT_XMIT_MODE unset the sender works in MAD mode. The other names would change
        // the MAD contents or add the UD transport, so values left by an earlier test are removed.
        for (const char* name : {"ZUR_DT_XMIT_MODE", "DT_MAD_OUI", "DT_SMP_MKEY", "ZUR_DT_ENABLE_UD"})
            unsetenv(name);
        setenv("ZUR_DT_WITH_UDP_HANDSHAKE", "0", 1);
        setenv("ZUR_DT_WITH_UDP_DATA_ACK", "0", 1);
        // Must come before a sender is created, because creation already opens the port and
        // registers.
        zur::transport::SetDtMadForTesting(&mad_);
        CapturedLog::install();
    }
    void TearDown() override
    {
        // mad_ ends with the fixture, so the pointer to it is withdrawn first.
        zur::transport::SetDtMadForTesting(nullptr);
        zur_set_log_func(nullptr, ZUR_LOG_LEVEL_WARNING);
    }
    CaptureMad mad_;
};

std::vector<uint8_t> Payload(size_t size)
{
    std::vector<uint8_t> payload(size);
    for (size_t i = 0; i < size; ++i)
        payload[i] = static_cast<uint8_t>(i + 1);
    return payload;
}

TEST_F(DtSenderMad, MadsCarryTheFragmentsBehindTheVendorHeader)
{
    // The arguments are the destination's lid, its queue pair number and the Q_Key; they come back
    // in the captured MADs as 7, 0x48 and, for a Q_Key of 0, a replacement value.
    zur_dt_sender_t* sender = zur_dt_sender_init(7, 0x48, 0);
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(mad_.classes_, (std::vector<int>{0x01, 0x81, 0x03}));
    EXPECT_EQ(mad_.registered_class_, 0x34);
    EXPECT_EQ(mad_.rmpp_, 1);
    // At a fragment size of 216 these 300 bytes are cut into 113 and 187, which is why two MADs
    // are expected.
    auto payload = Payload(300);
    zur_dt_message_context_t context{};
    context.node_guid = 0x77;
    context.type = DT_MSG_TYPE_DATA;
    context.buffer = payload.data();
    context.buffer_size = payload.size();
    ASSERT_EQ(zur_dt_sender_send_with_umads(sender, &context), 0);
    zur_dt_sender_destroy(sender);

    // Read after the sender is gone; the captures belong to mad_ and do not depend on it.
    const std::vector<SentMad> sent = mad_.sent();
    ASSERT_EQ(sent.size(), 2u);
    const std::string path = ::testing::TempDir() + "dt_mads_" + std::to_string(getpid()) + ".hex";
    {
        // The inner block closes the file, and so flushes it, before the Python script reads it.
        std::ofstream out(path);
        for (const SentMad& m : sent) {
            EXPECT_EQ(m.agent, 5);
            EXPECT_EQ(m.timeout_ms, 100);
            EXPECT_EQ(m.retries, 0);
            EXPECT_EQ(m.lid, 7);
            EXPECT_EQ(m.qpn, 0x48u);
            EXPECT_EQ(m.qkey, 0x80010000u); // Q_Key 0 becomes the well-known one
            // Checked as a lower bound, while the script demands exactly 256 bytes for the MAD
            // itself. Of these, 40 come before the fragment and 216 remain for it.
            EXPECT_GE(m.length, 256);
            out << zur::test::Hex(m.mad.data(), m.mad.size()) << "\n";
        }
    }
    // The MAD header fields and the fragment at byte 40, read independently;
    // the fragments then go through the reader's decoder.
    const std::string check =
        "/usr/bin/python3 -c \"import struct,sys\n"
        "frags=open(sys.argv[1]+'.frags','w')\n"
        "for line in open(sys.argv[1]):\n"
        "  m=bytes.fromhex(line.strip()); assert len(m)==256\n"
        "  base,cls,ver,method=struct.unpack_from('>BBBB',m,0); attr,=struct.unpack_from('>H',m,16)\n"
        "  mod,=struct.unpack_from('>I',m,20); oui=int.from_bytes(m[37:40],'big')\n"
        "  assert (base,cls,method,attr,mod,oui)==(1,0x34,1,0,0,0x001405),(base,cls,method,attr,mod,oui)\n"
        "  assert m[24:36]==bytes(12), 'rmpp'\n"
        "  f=m[40:256]\n"
        "  n=103+struct.unpack_from('<Q',f,93)[0] if f[2]==ord('F') else "
        "27+struct.unpack_from('<Q',f,19)[0]\n"
        "  assert f[n:]==bytes(216-n), 'zero fill'\n"
        "  frags.write(f[:n].hex()+chr(10))\n"
        "print('ok')\" " +
        path;
    // A failing assert ends the script before it prints ok. For the second MAD it computes 27 +
    // 187 = 214 real bytes, demands two zeros behind them, and writes the fragment without that
    // fill for the reader.
    EXPECT_EQ(zur::test::RunCapture(check), "ok\n");
    const auto decoded = zur::test::JsonLines(zur::test::RunCapture(
        "/usr/bin/python3 " + zur::test::DtReaderPath() + " decode " + path + ".frags"));
    // Two fragments but one message: the reader has to join them by their shared node, port and
    // hash.
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_TRUE(decoded[0]["hash_ok"].get<bool>());
    EXPECT_EQ(decoded[0]["payload"].get<std::string>(), zur::test::Hex(payload.data(), payload.size()));
    EXPECT_EQ(decoded[0]["fragment_size"].get<int>(), 216);
    unlink(path.c_str());
    unlink((path + ".frags").c_str());
}

// One combination of creation settings. A null oui or mkey means that the variable is unset;
// oui_in_mad is looked at only if creation succeeds, and each text in logged must appear exactly
// once.
struct CreationCase {
    const char* name;
    int lid;
    const char* oui; // DT_MAD_OUI, null: unset
    const char* mkey;
    bool created;
    uint32_t oui_in_mad;
    std::vector<std::string> logged;
};

TEST_F(DtSenderMad, CreationSettings)
{
    // Lids from 1 to 49151 are accepted, and the cases sit on both sides of each limit. The two
    // settings differ in strictness: an unreadable OUI falls back to the default and creation goes
    // on, whereas an unusable M_Key makes it fail.
    const std::vector<CreationCase> cases = {
        {"lid 0",
         0,
         nullptr,
         nullptr,
         false,
         0,
         {"[sender] lid 0 is not valid", "[sender] Failed to initialize umad flow"}},
        {"lid 49152", 49152, nullptr, nullptr, false, 0, {"[sender] lid 49152 is not valid"}},
        {"lid 1", 1, nullptr, nullptr, true, 0x001405, {"[sender] MAD xmit mode is enabled"}},
        {"lid 49151", 49151, nullptr, nullptr, true, 0x001405, {}},
        {"OUI from the setting", 3, "0x1234", nullptr, true, 0x1234, {}},
        {"OUI junk keeps the default",
         3,
         "junk",
         nullptr,
         true,
         0x001405,
         {"[sender] Could not parse DT_MAD_OUI value 'junk'. Will use default 1405",
          "[sender] Could not setup OUI from enviornment"}},
        {"unusable M_Key", 3, nullptr, "nope", false, 0, {"[sender] Could not setup mkey from environment"}},
    };
    for (const CreationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set or removed in each pass, so that the value of one case cannot reach the next.
        c.oui ? setenv("DT_MAD_OUI", c.oui, 1) : unsetenv("DT_MAD_OUI");
        c.mkey ? setenv("DT_SMP_MKEY", c.mkey, 1) : unsetenv("DT_SMP_MKEY");
        CapturedLog::clear();
        // mad_ keeps collecting over all cases, so the new MAD is counted relative to this number.
        const size_t before = mad_.sent().size();
        zur_dt_sender_t* sender = zur_dt_sender_init(c.lid, 1, 0x11);
        EXPECT_EQ(sender != nullptr, c.created);
        for (const std::string& text : c.logged)
            EXPECT_EQ(CapturedLog::count(text), 1u) << text;
        if (sender) {
            std::vector<uint8_t> none;
            // An empty message still has a first fragment, so it yields exactly one MAD, enough to
            // read the OUI from.
            zur_dt_message_context_t context{};
            context.buffer = none.data();
            ASSERT_EQ(zur_dt_sender_send_with_umads(sender, &context), 0);
            const auto sent = mad_.sent();
            ASSERT_EQ(sent.size(), before + 1);
            const auto& mad = sent.back().mad;
            // The OUI fills three bytes, highest first: 0x1234 is stored as 00, 12, 34.
            EXPECT_EQ((uint32_t(mad[37]) << 16) | (uint32_t(mad[38]) << 8) | mad[39], c.oui_in_mad);
            // A Q_Key other than 0 is passed on unchanged.
            EXPECT_EQ(sent.back().qkey, 0x11u);
            zur_dt_sender_destroy(sender);
        } else {
            EXPECT_EQ(CapturedLog::count("[sender] Could not initialize umad context"), 1u);
        }
    }
    unsetenv("DT_MAD_OUI");
    setenv("DT_SMP_MKEY", "0x99", 1);
    zur_dt_sender_t* sender = zur_dt_sender_init(3, 1, 0);
    ASSERT_NE(sender, nullptr);
    // Shows that the setting reaches the MAD layer. The loop below then makes sure that the key's
    // text appears in no captured log line since the last clear.
    EXPECT_EQ(mad_.mkey_, 0x99u);
    zur_dt_sender_destroy(sender);
    for (const auto& line : CapturedLog::snapshot())
        EXPECT_EQ(line.find("0x99"), std::string::npos) << line;
}

TEST_F(DtSenderMad, WithoutAnAdapterCreationFailsWhereThePortIsOpened)
{
    zur::transport::SetDtMadForTesting(nullptr);
    EXPECT_EQ(zur_dt_sender_init(3, 1, 0), nullptr);
    EXPECT_EQ(CapturedLog::count("[sender] Failed to open '' port '0'"), 1u);
}

TEST_F(DtSenderMad, UdTransportIsRequiredForUdSends)
{
    zur_dt_sender_t* sender = zur_dt_sender_init(3, 1, 0);
    ASSERT_NE(sender, nullptr);
    zur_dt_message_context_t context{};
    // Creating a sender without ZUR_DT_ENABLE_UD succeeds, and the missing transport comes to
    // light at the send, which returns -1.
    EXPECT_EQ(zur_dt_sender_send_with_ud(sender, &context), -1);
    EXPECT_EQ(CapturedLog::count("[sender] [zur_dt_sender_send_with_ud] UD transport is not set"), 1u);
    zur_dt_sender_destroy(sender);
    // UD on, and this machine has no verbs device.
    setenv("ZUR_DT_ENABLE_UD", "1", 1);
    EXPECT_EQ(zur_dt_sender_init(3, 1, 0), nullptr);
    // Which of the two messages appears depends on how the missing device is noticed; the sum of 1
    // accepts either but not both.
    EXPECT_EQ(CapturedLog::count("[ud] cannot get device list") +
                  CapturedLog::count("[ud] could not find device or active port"),
              1u);
    EXPECT_EQ(CapturedLog::count("[sender] Failed to set UD packets transport"), 1u);
}

} // namespace
