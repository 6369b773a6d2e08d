// The configuration as the camera test server answers it: fetched over WinINet, parsed, compared,
// reported; and the client limits checked before any stream is requested.
#include "EngineTestSupport.h"

#include "engine/AudioStatus.h"

#include <cstring>
#include <thread>

namespace {

// Fetches camera configuration lists from a local test server and checks what the engine makes of
// them. A test builds an engine, routes name=value lines to it and triggers a fetch through
// Initialize, GetServerConfig or UpdateServerConfig. It then compares the engine's configuration
// and the reports that reached owner_. Later tests go on to OpenReceiveChannel, where the fetched
// values decide whether and how the audio stream is requested. server_ and owner_ outlive the
// engines built inside a loop, so cases clear or reset them before relying on what they recorded.
class ConfigurationTest : public EngineTest {};

// One answer of the server and the configuration expected after a single Initialize. Values the
// lines leave out are expected at their defaults, so a row also shows what a missing line means.
struct ConfigCase {
  const char* name;
  std::vector<std::string> lines;
  std::string query;  // of the configuration URL
  // In these rows S_FALSE goes with audio being disabled, and E_FAIL with an encoding that cannot
  // be received even though audio is enabled.
  HRESULT initialize;
  int32_t encodingType;
  // Checked apart from encodingType because the two can differ: the decoder list row keeps
  // kEncodingUlaw but expects kEncoderUlaw16k.
  uint32_t encoderBit;
  int32_t duplexMode;
  // 1 for multipart, 0 for singlepart and also when no line names the type.
  int32_t httpMessageType;
  // The number after the A of the source. In the camera=3 row the switch is read from A2 (3 - 1),
  // so A0's "yes" does not count, while the only encoding line belongs to A1 and gives 1 here.
  int32_t audioSource;
  bool audioEnabled;
};

TEST_F(ConfigurationTest, AnswersAsTheEngineReadsThem) {
  const ConfigCase cases[] = {
      {"old form, multipart mu-law",
       {"root.Audio.A0.Enabled=yes", "root.Audio.DuplexMode=full", "root.Audio.MaxListeners=5",
        "root.Audio.A0.HttpMessageType=multipart", "root.AudioSource.A0.AudioEncoding=G711"},
       "", S_OK, kEncodingUlaw, kEncoderUlaw, kDuplexFull, 1, 0, true},
      {"new form, single-part G.726 at 24 kbit/s (G723)",
       {"root.Audiod.AudioEnabled=yes", "root.Audiod.DuplexMode=half", "root.Audiod.AudioEncoding=G723",
        "root.Audiod.HttpMessageType=singlepart"},
       "", S_OK, kEncodingG726_24, kEncoderG726_24, kDuplexHalf, 0, 0, true},
      {"G726 with its bit rate",
       {"root.AudioSource.A0.AudioEncoding=G726", "root.AudioSource.A0.BitRate=24000"},
       "", S_OK, kEncodingG726_24, kEncoderG726_24, kDuplexNotConfigured, 0, 0, true},
      {"G726 without a bit rate cannot be received",
       {"root.AudioSource.A0.AudioEncoding=G726"},
       "", E_FAIL, kEncodingG726Unknown, kEncoderUlaw, kDuplexNotConfigured, 0, 0, true},
      {"decoder list with the 128 kbit/s mu-law",
       {"root.AudioSource.A0.AudioEncoding=G711", "root.Properties.Audio.Decoder.Format=G711,ZELK-MULAW-128"},
       "", S_OK, kEncodingUlaw, kEncoderUlaw16k, kDuplexNotConfigured, 0, 0, true},
      {"camera=3 reads source A2's switch and takes the lowest source",
       {"root.Audio.A2.Enabled=no", "root.Audio.A0.Enabled=yes", "root.AudioSource.A1.AudioEncoding=G721"},
       "?camera=3", S_FALSE, kEncodingG726_32, kEncoderG726_32, kDuplexNotConfigured, 0, 1, false},
      {"stream profile switches audio off",
       {"root.Audio.A0.Enabled=yes", "root.StreamProfile.S1.Parameters=audio=0&video=1"},
       "", S_FALSE, kEncodingG726_32, kEncoderUlaw, kDuplexNotConfigured, 0, 0, false},
      {"duplex off disables audio",
       {"root.Audio.DuplexMode=off"},
       "", S_FALSE, kEncodingG726_32, kEncoderUlaw, kDuplexNotConfigured, 0, 0, false},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    // owner_ still holds the previous case's report, which would break the count of exactly one
    // below.
    owner_.Clear();
    AudioEngineHandle engine = NewEngine();
    ServeConfig(*engine, c.lines, c.query);
    EXPECT_EQ(engine->Initialize(), c.initialize);
    const ServerAudioConfig& config = engine->CurrentConfig();
    EXPECT_EQ(config.encodingType, c.encodingType);
    EXPECT_EQ(config.encoderBit, c.encoderBit);
    EXPECT_EQ(config.duplexMode, c.duplexMode);
    EXPECT_EQ(config.httpMessageType, c.httpMessageType);
    EXPECT_EQ(config.audioSource, c.audioSource);
    EXPECT_EQ(config.audioEnabled, c.audioEnabled);
    // Any real answer differs from the defaults: the first fetch reports a change, with the
    // code's own message and the common caption.
    const std::vector<Report> reports = owner_.Reports();
    // An assertion, not an expectation, because the lines below index reports[0]; a failure here
    // also ends the remaining cases.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, AUDIO_E_CONFIG_CHANGED);
    EXPECT_EQ(reports[0].messageId, static_cast<UINT>(IDS_CONFIG_CHANGED));
    EXPECT_EQ(reports[0].captionId, static_cast<UINT>(IDS_REPORT_CAPTION));
  }
}

// One engine is kept for three fetches, since a change is judged against what the previous fetch
// left. From GetServerConfig, S_FALSE means the configuration changed and S_OK that it did not,
// unlike Initialize, where S_FALSE goes with disabled audio.
TEST_F(ConfigurationTest, OnlyRealChangesAreReported) {
  AudioEngineHandle engine = NewEngine();
  const std::vector<std::string> base = {"root.Audio.DuplexMode=half", "root.Audio.MaxListeners=5",
                                         "root.AudioSource.A0.AudioEncoding=G711"};
  ServeConfig(*engine, base);
  EXPECT_EQ(engine->GetServerConfig(true), S_FALSE);
  // 150 differs from the 30 expected after the AAC answer, so that later check cannot pass on a
  // value that was simply left alone.
  engine->SetAudioBufferSize(150);
  owner_.Clear();

  // The counts change all the time: no change, and not copied.
  std::vector<std::string> counts = base;
  // Appended to a copy of the base list, so the two counts are the only difference between the
  // fetches.
  counts.push_back("root.Audio.ConnectedClients=3");
  counts.push_back("root.Audio.ConnectedPostClients=1");
  ServeConfig(*engine, counts);
  EXPECT_EQ(engine->GetServerConfig(true), S_OK);
  // The answer is held apart from the configuration in use: the fetched one shows 3 clients, while
  // the current one stays at 0 because nothing was taken over.
  EXPECT_EQ(engine->CurrentConfig().connectedClients, 0);
  EXPECT_EQ(engine->FetchedConfig().connectedClients, 3);
  EXPECT_TRUE(owner_.Codes().empty());

  // A new encoding is a change; the jitter rows follow it (AAC has its own).
  ServeConfig(*engine, {"root.AudioSource.A0.AudioEncoding=aac"});
  // This list also drops the duplex mode and the listener limit, yet a single report is expected
  // for the whole fetch.
  EXPECT_EQ(engine->GetServerConfig(true), S_FALSE);
  EXPECT_EQ(owner_.Codes(), std::vector<HRESULT>{AUDIO_E_CONFIG_CHANGED});
  EXPECT_EQ(engine->CurrentConfig().encodingType, kEncodingAac);
  EXPECT_EQ(engine->GetAudioBufferSize(), 30);
  EXPECT_EQ(engine->CurrentJitterSettings().preBufferDelayMs, 120u);
}

// A reply that keeps the client waiting `ms` before it answers with the configuration `body`.
Reply SlowConfig(int ms, const std::string& body) {
  // The pause comes before the status line, so the client has received nothing while it waits. The
  // length is counted from the body, which keeps the hand-written header correct for any
  // configuration text.
  return Reply()
      .Sleep(ms)
      .Send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body);
}

// Each way a fetch can end, through Initialize and through the control's update (which always
// fetches): what is answered, what is reported, and whether the answer was read.
TEST_F(ConfigurationTest, FetchOutcomes) {
  // Half duplex serves as the marker that the answer was read, because an engine that parsed
  // nothing does not have that mode.
  const std::string list = "root.Audio.DuplexMode=half\r\nroot.AudioSource.A0.AudioEncoding=G711\r\n";
  struct FetchCase {
    const char* name;
    std::vector<Reply> replies;  // of /config; none: no URL
    bool secure;
    // Handed to the engine through owner_; 0 is the value the client refuses.
    LONG timeout;
    bool abortAfter300ms;
    HRESULT result;  // of both calls
    // In order of arrival. One fetch can report twice: an untrusted certificate is named first and
    // the lost connection follows.
    std::vector<HRESULT> reports;  // of each call
    bool parsed;
  } cases[] = {
      {"no configuration URL", {}, false, 5000, false, E_FAIL, {AUDIO_E_CONNECTION_LOST}, false},
      {"refused", {Reply::ErrorPage(500, "Internal Server Error", "500 Internal Server Error")}, false, 5000, false,
       E_FAIL, {AUDIO_E_CONNECTION_LOST, AUDIO_E_CONNECTION_LOST}, false},
      {"untrusted certificate", {Reply::Ok("text/plain", list)}, true, 5000, false, E_FAIL,
       {AUDIO_E_UNTRUSTED_CERTIFICATE, AUDIO_E_CONNECTION_LOST}, false},
      // A time-out the client refuses fails before anything is sent.
      {"client refuses a property", {Reply::Ok("text/plain", list)}, false, 0, false, E_INVALIDARG,
       {AUDIO_E_CONNECTION_LOST}, false},
      {"aborted by the host", {SlowConfig(4000, list)}, false, 5000, true, E_ABORT, {}, false},
      // A success other than 200 is reported, and its answer read all the same.
      {"success status 203", {Reply::Http(203, "Non-Authoritative Information", {{"Content-Type", "text/plain"}}, list)},
       false, 5000, false, S_OK, {AUDIO_E_CONNECTION_LOST, AUDIO_E_CONFIG_CHANGED}, true},
      {"plain answer", {Reply::Ok("text/plain", list)}, false, 5000, false, S_OK, {AUDIO_E_CONFIG_CHANGED}, true},
  };
  for (const FetchCase& c : cases) {
    for (bool update : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (update ? ", update" : ", Initialize"));
      // Drops the routes and recorded requests of the previous run, so the request check below
      // sees this run alone.
      ASSERT_TRUE(server_->Reset());
      owner_.Clear();
      owner_.timeout = c.timeout;
      AudioEngineHandle engine = NewEngine();
      if (!c.replies.empty()) {
        ASSERT_TRUE(server_->Route("/config", c.replies));
        engine->SetConfigURL(c.secure ? server_->SecureUrl("/config") : server_->Url("/config"));
      }
      std::thread abort;
      // Initialize or the update blocks this thread, so the abort has to come from another one.
      // The 300 ms let the request get under way, well before the 4000 ms after which the server
      // would answer.
      if (c.abortAfter300ms) abort = std::thread([&] { Sleep(300); engine->AbortOperation(); });
      const DWORD start = GetTickCount();
      EXPECT_EQ(update ? engine->UpdateServerConfig(true) : engine->Initialize(), c.result);
      // The thread uses the engine by reference, so it must finish before the engine leaves scope;
      // destroying a joinable std::thread would also terminate the program. The call above is
      // checked with EXPECT, so a failure still reaches this join.
      if (abort.joinable()) abort.join();
      // Below both the 4000 ms reply delay and the 5000 ms time-out, so the aborted case passes
      // only if the abort cut the wait short. The unsigned difference stays right when the tick
      // count wraps.
      EXPECT_LT(GetTickCount() - start, 3000u);
      EXPECT_EQ(owner_.Codes(), c.reports);
      EXPECT_EQ(engine->CurrentConfig().duplexMode == kDuplexHalf, c.parsed);
      if (c.timeout <= 0) {
        EXPECT_TRUE(server_->Requests().empty());
      }
    }
  }
  // The loop left the last case's value in the shared owner; the engine built below needs a usable
  // time-out.
  owner_.timeout = 5000;

  // Without force an update fetches only while the configuration has audio disabled.
  ASSERT_TRUE(server_->Reset());
  AudioEngineHandle engine = NewEngine();
  ServeConfig(*engine, {"root.Audio.DuplexMode=half"});
  // S_OK here does not mean that anything was fetched: a new engine has audio enabled, so the call
  // returns without a request.
  EXPECT_EQ(engine->UpdateServerConfig(false), S_OK);
  EXPECT_TRUE(server_->Requests().empty());
  // Set directly in the engine's own configuration, which makes the same unforced call fetch.
  engine->CurrentConfig().audioEnabled = false;
  EXPECT_EQ(engine->UpdateServerConfig(false), S_OK);
  EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(ConfigurationTest, CredentialsGoToTheServerAndComeBack) {
  AudioEngineHandle engine = NewEngine();
  owner_.user = L"viewer";
  owner_.password = L"s3cret";
  // The same user and password as the owner's wide strings, in the narrow form the server
  // compares.
  ServerAuth auth{"basic", "viewer", "s3cret"};
  ASSERT_TRUE(server_->Route("/config", {ConfigList({"root.Audio.DuplexMode=get"})}, &auth));
  engine->SetConfigURL(server_->Url("/config"));
  // S_FALSE shows that the list got past the authentication and was taken over; the duplex mode
  // "get" then reads as receive only.
  EXPECT_EQ(engine->GetServerConfig(true), S_FALSE);
  EXPECT_EQ(engine->CurrentConfig().duplexMode, kDuplexReceiveOnly);
  EXPECT_EQ(owner_.user, L"viewer");
  EXPECT_EQ(owner_.password, L"s3cret");
}

TEST_F(ConfigurationTest, LongAnswersAreReadUpToTheLimit) {
  AudioEngineHandle engine = NewEngine();
  // A line has 39 characters before its line end, so 200 of them put the last setting beyond byte
  // 7800.
  std::vector<std::string> lines(200, "root.Other.Padding=xxxxxxxxxxxxxxxxxxxx");  // about 8000 bytes
  lines.insert(lines.begin(), "root.Audio.MaxListeners=7");
  lines.push_back("root.Audio.DuplexMode=post");  // beyond the first 4000 bytes: never read
  ServeConfig(*engine, lines);
  EXPECT_EQ(engine->GetServerConfig(true), S_FALSE);
  // The setting at the front survives although the answer is cut, so a long list is not rejected
  // as a whole.
  EXPECT_EQ(engine->CurrentConfig().maxClients, 7);
  EXPECT_EQ(engine->CurrentConfig().duplexMode, kDuplexNotConfigured);
}

// The client limit is checked on the server's own counts before any stream is requested.
TEST_F(ConfigurationTest, ClientLimitsAndBusyServer) {
  // The limit is 2 in every case. Full duplex takes the posting clients off first: 3 - 2 = 1
  // leaves room, 4 - 1 = 3 does not. With 2 - 0 = 2 the limit is reached as well, but as nobody is
  // posting the report names too many receivers instead.
  struct LimitCase {
    const char* name;
    const char* duplex;
    int connected;
    int posting;
    HRESULT report;  // S_OK: the channel opens
  } cases[] = {
      {"half duplex at the limit", "half", 2, 0, AUDIO_E_MAX_CLIENTS},
      {"full duplex at the limit, nobody posting", "full", 2, 0, AUDIO_E_TOO_MANY_RECEIVERS},
      {"full duplex, the posting clients make room", "full", 3, 2, S_OK},
      {"full duplex, still at the limit without the posting", "full", 4, 1, AUDIO_E_MAX_CLIENTS},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->Reset());
    AudioEngineHandle engine = NewEngine();
    ServeConfig(*engine, {std::string("root.Audio.DuplexMode=") + c.duplex, "root.Audio.MaxListeners=2",
                          "root.Audio.ConnectedClients=" + std::to_string(c.connected),
                          "root.Audio.ConnectedPostClients=" + std::to_string(c.posting),
                          "root.Audio.A0.HttpMessageType=multipart", "root.AudioSource.A0.AudioEncoding=G711"});
    // Routed for the refused cases too, so a refusal comes from the engine's own check and not
    // from a missing stream.
    ASSERT_TRUE(server_->Route("/audio", {MultipartAudio("audio/basic", {std::string(240, '\x55')}, 0,
                                                         StreamEnding::Stall(2000))}));
    ASSERT_EQ(engine->Initialize(), S_OK);
    // Initialize has just reported the changed configuration; only reports of the open may remain.
    owner_.Clear();
    const bool opened = engine->OpenReceiveChannel();
    EXPECT_EQ(opened, c.report == S_OK);
    // The configuration fetch is in the same list, so requests are picked by their first 10
    // characters, the length of "GET /audio".
    size_t audioRequests = 0;
    for (const std::string& request : server_->Requests())
      if (request.compare(0, 10, "GET /audio") == 0) ++audioRequests;
    if (c.report == S_OK) {
      EXPECT_TRUE(owner_.Codes().empty());
      EXPECT_EQ(audioRequests, 1u);
    } else {
      EXPECT_EQ(owner_.Codes(), std::vector<HRESULT>{c.report});
      EXPECT_EQ(audioRequests, 0u);
    }
  }

}

// A stream that does not start: what the server's answer says decides the report.
TEST_F(ConfigurationTest, StreamsThatDoNotStart) {
  // A 503 in the page's title means a busy server. The page without a title carries 503 in its
  // body alone and must still count as a stopped stream.
  struct OpenCase {
    const char* name;
    std::vector<Reply> audio;  // none: no receive URL
    HRESULT report;            // S_OK: none
  } cases[] = {
      {"busy server", {Reply::ErrorPage(503, "Service Unavailable", "503 Service Unavailable")}, AUDIO_E_TOO_MANY_RECEIVERS},
      {"other error page", {Reply::ErrorPage(500, "Internal Server Error", "500 Internal Server Error")},
       AUDIO_E_STREAM_STOPPED},
      {"error page without a title",
       {Reply::Http(500, "Internal Server Error", {{"Content-Type", "text/html"}}, "<html><body>503</body></html>")},
       AUDIO_E_STREAM_STOPPED},
      {"connection closed without an answer", {Reply().Close()}, AUDIO_E_STREAM_STOPPED},
      {"no receive URL", {}, S_OK},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->Reset());
    AudioEngineHandle engine = NewEngine();
    ServeConfig(*engine, {"root.Audio.A0.HttpMessageType=multipart", "root.AudioSource.A0.AudioEncoding=G711"});
    // With an empty receive URL the open fails before any request and without a report, which
    // differs from a server that answers badly.
    if (c.audio.empty())
      engine->SetReceiveURL(L"");
    else
      ASSERT_TRUE(server_->Route("/audio", c.audio));
    // The configuration itself is good, so the failure below belongs to the stream.
    ASSERT_EQ(engine->Initialize(), S_OK);
    owner_.Clear();
    EXPECT_FALSE(engine->OpenReceiveChannel());
    EXPECT_FALSE(engine->IsReceiveOpen());
    EXPECT_EQ(owner_.Codes(), c.report == S_OK ? std::vector<HRESULT>{} : std::vector<HRESULT>{c.report});
    if (c.audio.empty()) {
      EXPECT_EQ(server_->Requests().size(), 1u) << "only the configuration was fetched";
    }
  }
}

// A server audio source of 1 or more is asked for by its channel number on the receive URL.
TEST_F(ConfigurationTest, ReceiveUrlNamesTheAudioChannel) {
  // The channel is the source number plus one: A1 asks for 2 and A3 for 4, while A0 adds nothing.
  // The parameter is joined with "?" on a bare URL and with "&" after an existing query.
  struct ChannelCase {
    const char* source;
    const char* query;  // of the receive URL
    // Ends in " HTTP", so comparing the start of the request also proves that nothing follows the
    // channel number.
    const char* requested;
  } cases[] = {
      {"A0", "", "GET /audio HTTP"},
      {"A1", "", "GET /audio?audiochannel=2 HTTP"},
      {"A1", "?camera=2", "GET /audio?camera=2&audiochannel=2 HTTP"},
      {"A3", "?x=1&y=2", "GET /audio?x=1&y=2&audiochannel=4 HTTP"},
  };
  for (const ChannelCase& c : cases) {
    SCOPED_TRACE(std::string(c.source) + c.query);
    ASSERT_TRUE(server_->Reset());
    AudioEngineHandle engine = NewEngine();
    ServeConfig(*engine, {"root.Audio.A0.HttpMessageType=multipart",
                          std::string("root.AudioSource.") + c.source + ".AudioEncoding=G711"});
    // Replaces the receive URL with one that carries the case's query; the route below names the
    // path alone.
    engine->SetReceiveURL(server_->Url(std::string("/audio") + c.query));
    ASSERT_TRUE(server_->Route("/audio", {MultipartAudio("audio/basic", {std::string(240, '\x55')}, 0,
                                                         StreamEnding::Stall(2000))}));
    ASSERT_EQ(engine->Initialize(), S_OK);
    ASSERT_TRUE(engine->OpenReceiveChannel());
    // The first request is the configuration and the second the stream, hence index 1 below. The
    // size is asserted before that access.
    const std::vector<std::string> requests = server_->WaitRequests(2, 3000);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].compare(0, std::strlen(c.requested), c.requested), 0) << requests[1].substr(0, 60);
    // Ends the reception while the server is still holding the stream open, before the next case
    // resets the server.
    EXPECT_EQ(engine->ReceiveStop(), S_OK);
  }
}

}  // namespace
