// The configuration as the camera test server answers it: fetched over WinINet, parsed, compared,
// reported; and the client limits checked before any stream is requested.
#include "EngineTestSupport.h"

#include "engine/AudioStatus.h"

namespace {

class ConfigurationTest : public EngineTest {};

struct ConfigCase {
  const char* name;
  std::vector<std::string> lines;
  std::string query;  // of the configuration URL
  HRESULT initialize;
  int32_t encodingType;
  uint32_t encoderBit;
  int32_t duplexMode;
  int32_t httpMessageType;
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
    owner_.Clear();
    std::unique_ptr<AudioDataHandler> engine = NewEngine();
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
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, AUDIO_E_CONFIG_CHANGED);
    EXPECT_EQ(reports[0].messageId, static_cast<UINT>(IDS_CONFIG_CHANGED));
    EXPECT_EQ(reports[0].captionId, static_cast<UINT>(IDS_REPORT_CAPTION));
  }
}

TEST_F(ConfigurationTest, OnlyRealChangesAreReported) {
  std::unique_ptr<AudioDataHandler> engine = NewEngine();
  const std::vector<std::string> base = {"root.Audio.DuplexMode=half", "root.Audio.MaxListeners=5",
                                         "root.AudioSource.A0.AudioEncoding=G711"};
  ServeConfig(*engine, base);
  EXPECT_EQ(engine->GetServerConfig(true), S_FALSE);
  engine->SetAudioBufferSize(150);
  owner_.Clear();

  // The counts change all the time: no change, and not copied.
  std::vector<std::string> counts = base;
  counts.push_back("root.Audio.ConnectedClients=3");
  counts.push_back("root.Audio.ConnectedPostClients=1");
  ServeConfig(*engine, counts);
  EXPECT_EQ(engine->GetServerConfig(true), S_OK);
  EXPECT_EQ(engine->CurrentConfig().connectedClients, 0);
  EXPECT_EQ(engine->FetchedConfig().connectedClients, 3);
  EXPECT_TRUE(owner_.Codes().empty());

  // A new encoding is a change; the jitter rows follow it (AAC has its own).
  ServeConfig(*engine, {"root.AudioSource.A0.AudioEncoding=aac"});
  EXPECT_EQ(engine->GetServerConfig(true), S_FALSE);
  EXPECT_EQ(owner_.Codes(), std::vector<HRESULT>{AUDIO_E_CONFIG_CHANGED});
  EXPECT_EQ(engine->CurrentConfig().encodingType, kEncodingAac);
  EXPECT_EQ(engine->GetAudioBufferSize(), 30);
  EXPECT_EQ(engine->CurrentJitterSettings().preBufferDelayMs, 120u);
}

TEST_F(ConfigurationTest, FailedFetchesAndCredentials) {
  std::unique_ptr<AudioDataHandler> engine = NewEngine();
  // No configuration URL: nothing is fetched, Initialize reports the lost connection.
  EXPECT_EQ(engine->Initialize(), E_FAIL);
  EXPECT_EQ(owner_.Codes(), std::vector<HRESULT>{AUDIO_E_CONNECTION_LOST});

  // A refused fetch is reported by the fetch and by Initialize.
  owner_.Clear();
  ASSERT_TRUE(server_->Route("/config", {Reply::ErrorPage(500, "Internal Server Error", "500 Internal Server Error")}));
  engine->SetConfigURL(server_->Url("/config"));
  EXPECT_EQ(engine->Initialize(), E_FAIL);
  EXPECT_EQ(owner_.Codes(), (std::vector<HRESULT>{AUDIO_E_CONNECTION_LOST, AUDIO_E_CONNECTION_LOST}));

  // The credentials go to the server, and come back to the owner.
  owner_.Clear();
  owner_.user = L"viewer";
  owner_.password = L"s3cret";
  ServerAuth auth{"basic", "viewer", "s3cret"};
  ASSERT_TRUE(server_->Route("/config", {ConfigList({"root.Audio.DuplexMode=get"})}, &auth));
  EXPECT_EQ(engine->GetServerConfig(true), S_FALSE);
  EXPECT_EQ(engine->CurrentConfig().duplexMode, kDuplexReceiveOnly);
  EXPECT_EQ(owner_.user, L"viewer");
  EXPECT_EQ(owner_.password, L"s3cret");
}

TEST_F(ConfigurationTest, LongAnswersAreReadUpToTheLimit) {
  std::unique_ptr<AudioDataHandler> engine = NewEngine();
  std::vector<std::string> lines(200, "root.Other.Padding=xxxxxxxxxxxxxxxxxxxx");  // about 8000 bytes
  lines.insert(lines.begin(), "root.Audio.MaxListeners=7");
  lines.push_back("root.Audio.DuplexMode=post");  // beyond the first 4000 bytes: never read
  ServeConfig(*engine, lines);
  EXPECT_EQ(engine->GetServerConfig(true), S_FALSE);
  EXPECT_EQ(engine->CurrentConfig().maxClients, 7);
  EXPECT_EQ(engine->CurrentConfig().duplexMode, kDuplexNotConfigured);
}

// The client limit is checked on the server's own counts before any stream is requested.
TEST_F(ConfigurationTest, ClientLimitsAndBusyServer) {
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
    std::unique_ptr<AudioDataHandler> engine = NewEngine();
    ServeConfig(*engine, {std::string("root.Audio.DuplexMode=") + c.duplex, "root.Audio.MaxListeners=2",
                          "root.Audio.ConnectedClients=" + std::to_string(c.connected),
                          "root.Audio.ConnectedPostClients=" + std::to_string(c.posting),
                          "root.Audio.A0.HttpMessageType=multipart", "root.AudioSource.A0.AudioEncoding=G711"});
    ASSERT_TRUE(server_->Route("/audio", {MultipartAudio("audio/basic", {std::string(240, '\x55')}, 0,
                                                         StreamEnding::Stall(2000))}));
    ASSERT_EQ(engine->Initialize(), S_OK);
    owner_.Clear();
    const bool opened = engine->OpenReceiveChannel();
    EXPECT_EQ(opened, c.report == S_OK);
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

  // A busy server answers the stream with a 503 page.
  ASSERT_TRUE(server_->Reset());
  std::unique_ptr<AudioDataHandler> engine = NewEngine();
  ServeConfig(*engine, {"root.Audio.A0.HttpMessageType=multipart", "root.AudioSource.A0.AudioEncoding=G711"});
  ASSERT_TRUE(server_->Route("/audio", {Reply::ErrorPage(503, "Service Unavailable", "503 Service Unavailable")}));
  ASSERT_EQ(engine->Initialize(), S_OK);
  owner_.Clear();
  EXPECT_FALSE(engine->OpenReceiveChannel());
  EXPECT_EQ(owner_.Codes(), std::vector<HRESULT>{AUDIO_E_TOO_MANY_RECEIVERS});
}

}  // namespace
