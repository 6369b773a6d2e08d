/*
 * Checks how the stream client, the HTTP client and the two part handlers store, refuse and return
 * named properties passed as VARIANTs. Each test builds its own objects and opens no connection.
 * Most checks set a key and read it back, because the classes differ in what a refused value
 * leaves behind. Strings that are read back belong to the test, which clears them through
 * VariantText or VariantClear.
 */
#include <gtest/gtest.h>

#include <string>

#include "NetTestUtil.h"
#include "net/HTTPMultipartClient.h"
#include "net/HTTPSinglepartClient.h"
#include "net/HTTPStreamClient.h"
#include "net/HttpClient.h"

namespace {

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
LONG IntProperty(HTTPStreamClient& c, const wchar_t* name) {
  VARIANT v;
  EXPECT_EQ(c.GetProperty(name, &v), S_OK);
  return V_I4(&v);
}

}  // namespace

// The rows run in order on one client, so netTimeout is the running value: a refused row must
// repeat the value of the row before it. Key names are case-sensitive, hence the refusal of
// "Net_Timeout". A numeric string is converted, so "2000" is stored as 2000.
TEST(StreamProperties, StreamClientChecksEachKey) {
  struct Case {
    const wchar_t* name;
    VARIANT value;
    HRESULT hr;
    LONG netTimeout;  // net_timeout afterwards
  };
  VARIANT text2000;
  VariantInit(&text2000);
  V_VT(&text2000) = VT_BSTR;
  V_BSTR(&text2000) = SysAllocString(L"2000");
  VARIANT textBad;
  VariantInit(&textBad);
  V_VT(&textBad) = VT_BSTR;
  V_BSTR(&textBad) = SysAllocString(L"soon");
  Case cases[] = {
      {L"net_timeout", IntVariant(5000), S_OK, 5000},    {L"net_timeout", IntVariant(0), E_INVALIDARG, 5000},
      {L"net_timeout", IntVariant(-5), E_INVALIDARG, 5000}, {L"net_timeout", textBad, E_INVALIDARG, 5000},
      {L"net_timeout", text2000, S_OK, 2000},            {L"Net_Timeout", IntVariant(7), E_INVALIDARG, 2000},
      {L"sample_size", IntVariant(7), E_INVALIDARG, 2000}, {L"no_redirect", IntVariant(-1), E_INVALIDARG, 2000},
  };
  HTTPStreamClient client(false, false);
  for (const Case& c : cases) {
    EXPECT_EQ(client.SetProperty(c.name, c.value), c.hr);
    EXPECT_EQ(IntProperty(client, L"net_timeout"), c.netTimeout);
  }
  // The table rows hold bitwise copies of these two variants and share their strings, so each
  // string is freed once, here, after the last use.
  VariantClear(&text2000);
  VariantClear(&textBad);
  EXPECT_EQ(IntProperty(client, L"data_timeout"), 15000);

  // Any value converts to a name; a copy handed out is the caller's to clear.
  ASSERT_EQ(client.SetProperty(L"stream_uname", IntVariant(5)), S_OK);
  VARIANT v;
  ASSERT_EQ(client.GetProperty(L"stream_uname", &v), S_OK);
  EXPECT_EQ(VariantText(&v), L"5");
  // The temporary frees its string at the end of this statement, so the later reads pass only if
  // the client made its own copy.
  ASSERT_EQ(client.SetProperty(L"stream_pwd", TextVariant(L"pw").get()), S_OK);
  ASSERT_EQ(client.GetProperty(L"stream_pwd", &v), S_OK);
  VariantClear(&v);
  // Reading again after clearing the first result shows that the client did not hand out its own
  // string.
  ASSERT_EQ(client.GetProperty(L"stream_pwd", &v), S_OK);
  EXPECT_EQ(VariantText(&v), L"pw");
  EXPECT_EQ(client.GetProperty(L"show_login_dialog", &v), E_INVALIDARG);
  EXPECT_EQ(client.GetProperty(L"net_timeout", nullptr), E_POINTER);
}

// Unlike the stream client, this one accepts -1 for net_timeout and drops the old value when it
// refuses a new one.
TEST(StreamProperties, HttpClientTimeoutsAndFlags) {
  HttpClient client(false, false, false);
  VARIANT v;
  EXPECT_EQ(client.SetProperty(L"net_timeout", IntVariant(-1)), S_OK);
  ASSERT_EQ(client.GetProperty(L"net_timeout", &v), S_OK);
  EXPECT_EQ(V_I4(&v), -1);
  // A refused value leaves 0, not the old value.
  EXPECT_EQ(client.SetProperty(L"net_timeout", IntVariant(0)), E_INVALIDARG);
  ASSERT_EQ(client.GetProperty(L"net_timeout", &v), S_OK);
  EXPECT_EQ(V_I4(&v), 0);
  EXPECT_EQ(client.SetProperty(L"data_timeout", IntVariant(-2)), E_INVALIDARG);
  ASSERT_EQ(client.GetProperty(L"data_timeout", &v), S_OK);
  EXPECT_EQ(V_I4(&v), 0);

  // The boolean keys read the 16-bit boolean field whatever the type: -1 is true, 1 is false.
  struct Case {
    VARIANT value;
    VARIANT_BOOL expected;
  } cases[] = {{IntVariant(-1), VARIANT_TRUE}, {IntVariant(1), VARIANT_FALSE}, {IntVariant(0), VARIANT_FALSE}};
  for (const Case& c : cases) {
    // IntVariant(1) leaves 0x0001 in the low 16 bits, which is not VARIANT_TRUE (0xFFFF);
    // IntVariant(-1) sets all of them and so reads as true.
    ASSERT_EQ(client.SetProperty(L"no_redirect", c.value), S_OK);
    ASSERT_EQ(client.GetProperty(L"no_redirect", &v), S_OK);
    EXPECT_EQ(V_VT(&v), VT_BOOL);
    EXPECT_EQ(V_BOOL(&v), c.expected);
  }
  EXPECT_EQ(client.SetProperty(L"allow_untrusted_certificate", IntVariant(-1)), S_OK);
  EXPECT_EQ(client.GetProperty(nullptr, &v), E_POINTER);
  EXPECT_EQ(client.SetProperty(L"boundary", IntVariant(1)), E_INVALIDARG);
}

// The handlers start with different sample sizes, 256 and 512. The boundary key belongs to the
// multipart handler alone, while the timeouts can be set and read through either handler before a
// stream is opened.
TEST(StreamProperties, HandlersAnswerTheirOwnKeysAndForwardTheRest) {
  HTTPMultipartHandler multipart;
  HTTPSinglepartHandler singlepart;
  VARIANT v;
  ASSERT_EQ(multipart.GetProperty(L"sample_size", &v), S_OK);
  EXPECT_EQ(V_I4(&v), 256);
  ASSERT_EQ(singlepart.GetProperty(L"sample_size", &v), S_OK);
  EXPECT_EQ(V_I4(&v), 512);
  EXPECT_EQ(multipart.SetProperty(L"sample_size", IntVariant(0)), E_INVALIDARG);
  EXPECT_EQ(multipart.SetProperty(L"sample_size", IntVariant(300)), S_OK);
  ASSERT_EQ(multipart.GetProperty(L"sample_size", &v), S_OK);
  EXPECT_EQ(V_I4(&v), 300);
  EXPECT_EQ(singlepart.SetProperty(L"boundary", TextVariant(L"--x").get()), E_INVALIDARG);
  ASSERT_EQ(multipart.SetProperty(L"boundary", TextVariant(L"--myboundary").get()), S_OK);
  ASSERT_EQ(multipart.GetProperty(L"boundary", &v), S_OK);
  EXPECT_EQ(VariantText(&v), L"--myboundary");
  ASSERT_EQ(multipart.SetProperty(L"net_timeout", IntVariant(1234)), S_OK);
  ASSERT_EQ(multipart.GetProperty(L"net_timeout", &v), S_OK);
  EXPECT_EQ(V_I4(&v), 1234);
  ASSERT_EQ(singlepart.SetProperty(L"data_timeout", IntVariant(4321)), S_OK);
  ASSERT_EQ(singlepart.GetProperty(L"data_timeout", &v), S_OK);
  EXPECT_EQ(V_I4(&v), 4321);
  EXPECT_EQ(multipart.GetProperty(L"first_text_in_part", &v), S_OK);
  EXPECT_EQ(VariantText(&v), L"");
  EXPECT_EQ(multipart.GetProperty(L"nonsense", &v), E_INVALIDARG);
}
