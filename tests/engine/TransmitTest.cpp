// The transmit road against the camera test server: what the camera receives in the POST for each
// encoder bit (capture fed from the ALSA capture file), the retries, the size limit and the proxy
// halving, broken connections, file transmission and recording.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "TransmitTestSupport.h"
#include "engine/AudioStatus.h"

using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

struct EncoderCase {
  uint32_t encoderBit;
  uint32_t codec;
  ULONG rate;
  const char* contentType;
};

// What the camera should decode, per encoder bit.
const EncoderCase kEncoderCases[] = {
    {kEncoderUlaw, kCodecUlaw, 8000, "audio/basic"},
    {kEncoderAlaw, kCodecAlaw, 8000, "audio/basic"},
    {kEncoderG726_24, kCodecAdpcm24, 8000, "audio/G726-24"},
    {kEncoderG726_32, kCodecAdpcm32, 8000, "audio/G726-32"},
    {kEncoderUlaw16k, kCodecUlaw, 16000, "audio/zelk-mulaw-128"},
};

}  // namespace

// The file device has no clock: it captures about ten times faster than real time and Wine drops
// what its buffer cannot hold, so wave-in delivers runs of the capture file rather than all of it.
// The transmitted side is recorded as well: the recording holds exactly what the engine captured,
// which must be made of the file's own samples in order, and the POST body must be the encoding of
// exactly that, to the sample.
TEST_F(TransmitTest, PostCarriesTheCapturedAudioForEveryEncoderBit) {
  const ServerAuth auth{"basic", "operator", "s3cret"};
  for (const EncoderCase& c : kEncoderCases) {
    SCOPED_TRACE(c.contentType + std::string(" encoder bit ") + std::to_string(c.encoderBit));
    ASSERT_TRUE(server_->Reset());
    ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}, &auth));
    owner_.Clear();
    owner_.user = L"operator";
    owner_.password = L"s3cret";
    const std::vector<int16_t> fed = Sweep(c.rate * 20);
    WriteCapture(fed);
    const std::string record = TempPath("captured-" + std::to_string(c.encoderBit) + ".wav");
    auto engine = NewTransmitEngine(c.encoderBit);

    ASSERT_TRUE(engine->OpenTransmitChannel());
    EXPECT_TRUE(engine->IsTransmitOpen());
    ASSERT_EQ(engine->StartRecord(record, 2, ""), S_OK);
    // The login answered on the empty POST adds a request: the audio goes into the last one.
    const size_t stream = server_->Requests().size() - 1;
    WaitPostBody(stream, 12000, 10000);
    engine->StopRecord();
    engine->CloseTransmitChannel();
    EXPECT_FALSE(engine->IsTransmitOpen());

    const std::vector<std::string> requests = server_->Requests();
    ASSERT_GE(requests.size(), 2u);
    // The empty POST first, answered before any audio goes out.
    EXPECT_THAT(requests[0], HasSubstr("POST /post HTTP/1.1\r\n"));
    EXPECT_EQ(BodyOf(requests[0]), "");
    const std::string head = HeadOf(requests[stream]);
    EXPECT_THAT(head, HasSubstr("POST /post HTTP/1.1\r\n"));
    EXPECT_THAT(head, HasSubstr("Content-Type: " + std::string(c.contentType) + "\r\n"));
    EXPECT_THAT(head, HasSubstr("Content-Length: 9995999\r\n"));
    EXPECT_THAT(head, HasSubstr("User-Agent: Audio client\r\n"));
    EXPECT_THAT(head, HasSubstr("Authorization: Basic b3BlcmF0b3I6czNjcmV0\r\n"));

    const std::string file = ReadFileBytes(record);
    ASSERT_GT(file.size(), 44u + 4000);
    EXPECT_EQ(HeaderField32(file, 24), c.rate);
    std::vector<int16_t> captured((file.size() - 44) / 2);
    memcpy(captured.data(), file.data() + 44, captured.size() * 2);
    EXPECT_EQ(SamplesNotFromSource(captured, fed), 0u);
    // The camera's decode of the body is the decode of what was captured, to the sample.
    const std::string expected = EncodeAll(c.codec, captured);
    const std::string body = BodyOf(requests[stream]);
    ASSERT_GE(body.size(), expected.size());
    EXPECT_EQ(FirstDifference(Decode(c.codec, body.substr(0, expected.size())), Decode(c.codec, expected)),
              std::string::npos);
    EXPECT_EQ(FirstDifference(body.substr(0, expected.size()), expected), std::string::npos);
    EXPECT_TRUE(owner_.Reports().empty());
  }
}

TEST_F(TransmitTest, SecondStartOnAnOpenChannelChangesNothing) {
  ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
  WriteCapture(Sweep(240 * 200));
  auto engine = NewTransmitEngine(kEncoderUlaw);
  ASSERT_TRUE(engine->OpenTransmitChannel());
  WaitPostBody(1, 1000, 10000);
  ASSERT_TRUE(engine->OpenTransmitChannel());
  EXPECT_EQ(server_->Requests().size(), 2u);
}

TEST_F(TransmitTest, BusyCameraIsRetriedOnScheduleThenReported) {
  ASSERT_TRUE(server_->Route("/post", {Reply::ErrorPage(503, "Service Unavailable", "503 Service Unavailable")}));
  auto engine = NewTransmitEngine(kEncoderUlaw);
  const ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(engine->OpenTransmitChannel());
  const ULONGLONG took = GetTickCount64() - start;
  // Six attempts with 15.5 s of waits between them.
  EXPECT_GE(took, 15400u);
  EXPECT_LT(took, 40000u);
  const std::vector<std::string> requests = server_->Requests();
  EXPECT_EQ(requests.size(), 6u);
  for (const std::string& r : requests) EXPECT_EQ(BodyOf(r), "") << "audio went into a refused request";
  const std::vector<Report> reports = owner_.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, AUDIO_E_TRANSMIT_BUSY);
  EXPECT_EQ(reports[0].messageId, 115u);
  EXPECT_EQ(reports[0].captionId, 125u);
  EXPECT_FALSE(engine->IsTransmitOpen());
}

TEST_F(TransmitTest, RefusedPreliminaryPostNeverStreamsAndAbortCutsTheRetries) {
  struct Case {
    const char* name;
    Reply reply;
  } cases[] = {
      {"404", Reply::ErrorPage(404, "Not Found", "404 Not Found")},
      {"401 without the login dialog", Reply::Http(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"x\""}}, "")},
      {"503", Reply::ErrorPage(503, "Service Unavailable", "503 Service Unavailable")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->Reset());
    owner_.Clear();
    ASSERT_TRUE(server_->Route("/post", {c.reply}));
    auto engine = NewTransmitEngine(kEncoderUlaw);
    // AbortOperation comes from another thread while the first wait runs.
    std::thread aborter([&] {
      Sleep(250);
      engine->AbortOperation();
    });
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(engine->OpenTransmitChannel());
    aborter.join();
    EXPECT_LT(GetTickCount64() - start, 1500u) << "the abort did not cut the wait short";
    const std::vector<std::string> requests = server_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(BodyOf(requests[0]), "");
    EXPECT_TRUE(owner_.Reports().empty());
    EXPECT_FALSE(engine->IsTransmitOpen());
  }
}

TEST_F(TransmitTest, AbortOfOneEngineLeavesAnothersRetriesAlone) {
  ASSERT_TRUE(server_->Route("/post", {Reply::ErrorPage(503, "Service Unavailable", "503 Service Unavailable")}));
  auto engine = NewTransmitEngine(kEncoderUlaw);
  auto other = NewTransmitEngine(kEncoderUlaw);
  std::thread aborter([&] {
    Sleep(250);
    other->AbortOperation();
  });
  const ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(engine->OpenTransmitChannel());
  aborter.join();
  EXPECT_GE(GetTickCount64() - start, 15400u);
}

TEST_F(TransmitTest, PostSizeLimitEndsTheCaptureWithARestartReport) {
  ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
  WriteCapture(Sweep(240 * 400));
  auto engine = NewTransmitEngine(kEncoderUlaw);
  // Behind a proxy the limit is not lifted: 4000 of margin and 2400 bytes of audio (ten chunks).
  engine->SetProxySeam(true, 4000 + 2400);
  ASSERT_TRUE(engine->OpenTransmitChannel());
  ASSERT_TRUE(WaitFor([&] { return !owner_.Reports().empty(); }, 10000));
  Sleep(200);
  const std::vector<Report> reports = owner_.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, AUDIO_E_RESTART_TRANSMIT);
  // A total exactly at the bound goes on; the write beyond it is the last.
  EXPECT_EQ(engine->TransmitCountersNow().bytes, 2400 + 240);
  // The capture thread has ended: a new start opens a new POST.
  ASSERT_TRUE(engine->OpenTransmitChannel());
  EXPECT_EQ(server_->Requests().size(), 4u);
}

TEST_F(TransmitTest, BrokenConnectionsBehindAProxyHalveTheLimitThenReportItTooSmall) {
  ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
  ASSERT_TRUE(server_->BreakBodyAfter("/post", 960));
  WriteCapture(Sweep(240 * 2000));
  auto engine = NewTransmitEngine(kEncoderUlaw);
  engine->SetProxySeam(true, 2000000);
  ULONG expected = 2000000;
  for (int broken = 1; broken <= 8; ++broken) {
    SCOPED_TRACE("broken connection " + std::to_string(broken));
    owner_.Clear();
    ASSERT_TRUE(engine->OpenTransmitChannel());
    ASSERT_TRUE(WaitFor([&] { return !owner_.Reports().empty(); }, 15000));
    const Report report = owner_.Reports()[0];
    if (broken <= 7) {
      expected /= 2;
      EXPECT_EQ(report.code, AUDIO_E_RESTART_TRANSMIT);
    } else {
      expected = 2000000;
      EXPECT_EQ(report.code, AUDIO_E_TRANSMIT_CLOSED);
      EXPECT_EQ(report.messageId, 117u);
    }
    EXPECT_EQ(engine->PostSizeLimit(), expected);
    engine->CloseTransmitChannel();
  }
  EXPECT_EQ(expected, 2000000u);
}

TEST_F(TransmitTest, BrokenConnectionIsReportedAndANewStartTransmitsAgain) {
  ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
  ASSERT_TRUE(server_->BreakBodyAfter("/post", 480));
  WriteCapture(Sweep(240 * 2000));
  auto engine = NewTransmitEngine(kEncoderUlaw);
  ASSERT_TRUE(engine->OpenTransmitChannel());
  ASSERT_TRUE(WaitFor([&] { return !owner_.Reports().empty(); }, 15000));
  const HRESULT code = owner_.Reports()[0].code;
  EXPECT_TRUE(code == AUDIO_E_RESTART_TRANSMIT || code == AUDIO_E_TRANSMIT_START_FAILED) << std::hex << code;
  // No AudioTransmitStop in between: the start itself finds the channel dead and opens a new one.
  ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
  const size_t before = server_->Requests().size();
  ASSERT_TRUE(engine->OpenTransmitChannel());
  EXPECT_GE(WaitPostBody(before + 1, 2400, 10000).size(), 2400u);
}

TEST_F(TransmitTest, ReleaseWhileTransmittingSendingAFileAndRecordingIsBoundedAndLeavesAValidFile) {
  ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
  WriteCapture(Sweep(240 * 2000));
  const std::string wav = WriteTempFile("long.wav", WavFileBytes(8000, Sweep(8000 * 5)));
  const std::string record = TempPath("release.wav");
  auto engine = NewTransmitEngine(kEncoderUlaw);
  ASSERT_TRUE(engine->OpenTransmitChannel());
  ASSERT_EQ(engine->StartRecord(record, 2, ""), S_OK);
  WaitPostBody(1, 2000, 10000);
  ASSERT_EQ(engine->StartTransmitFile(wav, 0), S_OK);
  Sleep(200);
  const ULONGLONG start = GetTickCount64();
  engine.reset();
  owner_.MarkClosed();
  EXPECT_LT(GetTickCount64() - start, 3000u);
  Sleep(300);
  EXPECT_EQ(owner_.CallsAfterClose(), 0);
  const std::string file = ReadFileBytes(record);
  ASSERT_GE(file.size(), 44u);
  EXPECT_EQ(HeaderField32(file, 40), file.size() - 44);
  EXPECT_EQ(HeaderField32(file, 4), file.size() - 8);
  EXPECT_GT(file.size(), 44u + 480);
}
