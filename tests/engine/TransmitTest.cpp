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
#include "Sonvel.h"
#include "TransmitTestSupport.h"
#include "diag/Text.h"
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

    // Recording first: a block captured before it started would be in the POST and not in the file.
    ASSERT_EQ(engine->StartRecord(record, 2, ""), S_OK);
    ASSERT_TRUE(engine->OpenTransmitChannel());
    EXPECT_TRUE(engine->IsTransmitOpen());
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
    // One attempt; WinINet may answer a 401 itself with credentials it cached for this server
    // earlier in the process, which adds a request but no body.
    const std::vector<std::string> requests = server_->Requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_LE(requests.size(), 2u);
    for (const std::string& r : requests) EXPECT_EQ(BodyOf(r), "");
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

namespace {

// WAV files as a host may hand them over: chunks put together by hand.
std::string Chunk(const char* id, const std::string& body, uint32_t sizeField) {
  std::string out(id, 4);
  out.append(reinterpret_cast<const char*>(&sizeField), 4);
  return out + body;
}
std::string Chunk(const char* id, const std::string& body) { return Chunk(id, body, static_cast<uint32_t>(body.size())); }

std::string Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  const uint32_t perSecond = rate * align;
  std::string f;
  f.append(reinterpret_cast<const char*>(&tag), 2);
  f.append(reinterpret_cast<const char*>(&channels), 2);
  f.append(reinterpret_cast<const char*>(&rate), 4);
  f.append(reinterpret_cast<const char*>(&perSecond), 4);
  f.append(reinterpret_cast<const char*>(&align), 2);
  f.append(reinterpret_cast<const char*>(&bits), 2);
  return f;
}

std::string Riff(const std::string& chunks) { return Chunk("RIFF", "WAVE" + chunks); }

}  // namespace

// Every file is checked before a byte is sent: a file that cannot be sent is reported (0x80040408,
// message 130) and never as done; a good one goes out whole, encoded, in chunks of 480 bytes of PCM
// (960 at 16 kHz with encoder bit 16), paced by the interval.
TEST_F(TransmitTest, FileTransmissionChecksTheFileAndPacesItsChunks) {
  const std::vector<int16_t> pcm = Sweep(500);  // 1000 data bytes: chunks of 480, 480 and 40
  const std::string data = PcmBytes(pcm);
  struct Case {
    const char* name;
    std::string file;  // empty: no such file
    uint32_t encoderBit;
    bool sent;
  } cases[] = {
      {"good 8 kHz", Riff(Chunk("fmt ", Format(1, 1, 8000, 16)) + Chunk("data", data)), kEncoderUlaw, true},
      {"good 16 kHz, encoder bit 16", Riff(Chunk("fmt ", Format(1, 1, 16000, 16)) + Chunk("data", data)),
       kEncoderUlaw16k, true},
      {"chunks before data", Riff(Chunk("LIST", std::string(13, 'x') + '\0') + Chunk("fmt ", Format(1, 1, 8000, 16)) +
                                  Chunk("fact", "abcd") + Chunk("data", data)),
       kEncoderG726_32, true},
      {"format tag 3", Riff(Chunk("fmt ", Format(3, 1, 8000, 32)) + Chunk("data", data)), kEncoderUlaw, false},
      {"11025 Hz", Riff(Chunk("fmt ", Format(1, 1, 11025, 16)) + Chunk("data", data)), kEncoderUlaw, false},
      {"two channels", Riff(Chunk("fmt ", Format(1, 2, 8000, 16)) + Chunk("data", data)), kEncoderUlaw, false},
      {"8 bits", Riff(Chunk("fmt ", Format(1, 1, 8000, 8)) + Chunk("data", data)), kEncoderUlaw, false},
      {"truncated header", Riff(Chunk("fmt ", Format(1, 1, 8000, 16))).substr(0, 30), kEncoderUlaw, false},
      // Written while streaming, or cut short: the samples that are there go out.
      {"data size beyond the file", Riff(Chunk("fmt ", Format(1, 1, 8000, 16)) + Chunk("data", data, 5000)), kEncoderUlaw,
       true},
      {"streamed data size", Riff(Chunk("fmt ", Format(1, 1, 8000, 16)) + Chunk("data", data, 0xFFFFFFFFu)),
       kEncoderUlaw, true},
      {"no fmt chunk", Riff(Chunk("data", data, 0xFFFFFFFFu)), kEncoderUlaw, false},
      {"chunk size beyond the file",
       Riff(Chunk("LIST", "xxxx", 0x7FFFFFF0) + Chunk("fmt ", Format(1, 1, 8000, 16)) + Chunk("data", data)),
       kEncoderUlaw, false},
      {"no data chunk", Riff(Chunk("fmt ", Format(1, 1, 8000, 16))), kEncoderUlaw, false},
      {"missing file", "", kEncoderUlaw, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->Reset());
    ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
    owner_.Clear();
    const std::string path = c.file.empty() ? TempPath("no-such-file.wav") : WriteTempFile("case.wav", c.file);
    auto engine = NewTransmitEngine(c.encoderBit);
    ASSERT_EQ(engine->StartTransmitFile(path, 0), S_OK);
    ASSERT_TRUE(WaitFor([&] { return !owner_.Reports().empty(); }, 10000));
    Sleep(100);
    const std::vector<Report> reports = owner_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    if (!c.sent) {
      EXPECT_EQ(reports[0].code, AUDIO_E_FILE);
      EXPECT_EQ(reports[0].messageId, 130u);
      EXPECT_EQ(reports[0].captionId, 125u);
      const std::vector<std::string> requests = server_->Requests();
      for (const std::string& r : requests) EXPECT_EQ(BodyOf(r), "");
      // Capture stays paused until the host stops the file transmission.
      EXPECT_TRUE(engine->FileTransmissionActive());
      EXPECT_EQ(engine->StopTransmitFile(), S_OK);
      EXPECT_EQ(owner_.Reports().size(), 1u) << "a refused file was reported as done";
      continue;
    }
    EXPECT_EQ(reports[0].code, AUDIO_E_FILE_DONE);
    EXPECT_FALSE(engine->FileTransmissionActive());
    const uint32_t codec = c.encoderBit == kEncoderG726_32 ? kCodecAdpcm32 : kCodecUlaw;
    const std::vector<std::string> requests = server_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(FirstDifference(BodyOf(requests[1]), EncodeAll(codec, pcm)), std::string::npos);
    // The chunks as the camera sees them, one per interval.
    const bool wide = c.encoderBit == kEncoderUlaw16k;
    const std::vector<std::pair<double, size_t>> arrivals = server_->Arrivals(1);
    const size_t codeBytes = codec == kCodecAdpcm32 ? 4 : 2;  // PCM bytes per code byte
    std::vector<size_t> sizes;
    for (const auto& a : arrivals) sizes.push_back(a.second);
    const std::vector<size_t> expected =
        wide ? std::vector<size_t>{960 / codeBytes, 40 / codeBytes}
             : std::vector<size_t>{480 / codeBytes, 480 / codeBytes, 40 / codeBytes};
    EXPECT_EQ(sizes, expected);
    if (arrivals.size() == expected.size())
      EXPECT_GE(arrivals.back().first - arrivals.front().first, (wide ? 15.0 : 60.0) * 0.8);
  }
}

TEST_F(TransmitTest, FilePacingHoldsOverALongerFileAndAStopReportsTwice) {
  ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
  const std::string path = WriteTempFile("paced.wav", WavFileBytes(8000, Sweep(240 * 20)));
  auto engine = NewTransmitEngine(kEncoderUlaw);
  EXPECT_EQ(engine->StopTransmitFile(), S_FALSE);  // none running: nothing reported
  EXPECT_TRUE(owner_.Reports().empty());
  ASSERT_EQ(engine->StartTransmitFile(path, 0), S_OK);
  ASSERT_TRUE(WaitFor([&] { return !owner_.Reports().empty(); }, 10000));
  const std::vector<std::pair<double, size_t>> arrivals = server_->Arrivals(1);
  ASSERT_EQ(arrivals.size(), 20u);
  // 19 intervals of 30 ms; late chunks are never made up for, so never much less.
  const double span = arrivals.back().first - arrivals.front().first;
  EXPECT_GE(span, 19 * 30 * 0.9);
  EXPECT_LT(span, 19 * 30 * 3.0);

  // A stop by the host: the thread and the stop each report the end.
  owner_.Clear();
  ASSERT_TRUE(server_->Reset());
  ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
  const std::string longer = WriteTempFile("longer.wav", WavFileBytes(8000, Sweep(8000 * 10)));
  ASSERT_EQ(engine->StartTransmitFile(longer, 0), S_OK);
  Sleep(300);
  // A new start stops the running one first.
  ASSERT_EQ(engine->StartTransmitFile(longer, 0), S_OK);
  EXPECT_EQ(owner_.Codes(), (std::vector<HRESULT>{AUDIO_E_FILE_DONE, AUDIO_E_FILE_DONE}));
  Sleep(300);
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(engine->StopTransmitFile(), S_OK);
  EXPECT_LT(GetTickCount64() - start, 600u);
  EXPECT_EQ(owner_.Codes().size(), 4u);
  EXPECT_FALSE(engine->FileTransmissionActive());
}

// A file that no request can carry is a failed transmission: reported as the transmit channel
// reports a POST it cannot open, and never as done, not even by a later stop.
TEST_F(TransmitTest, FileThatCannotBeSentIsReportedAsAFailedTransmission) {
  const std::string path = WriteTempFile("unsent.wav", WavFileBytes(8000, Sweep(240 * 10)));
  struct Case {
    const char* name;
    Reply reply;
    uint32_t encoderBit;
    HRESULT code;
    UINT messageId;
  } cases[] = {
      {"refused POST", Reply::ErrorPage(404, "Not Found", "404 Not Found"), kEncoderUlaw, AUDIO_E_TRANSMIT_START_FAILED, 126},
      {"busy camera", Reply::ErrorPage(503, "Service Unavailable", "503 Service Unavailable"), kEncoderUlaw,
       AUDIO_E_TRANSMIT_BUSY, 115},
      {"no encoder for the encoder bit", Reply::Ok("text/plain", ""), 32, AUDIO_E_TRANSMIT_START_FAILED, 126},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->Reset());
    ASSERT_TRUE(server_->Route("/post", {c.reply}));
    owner_.Clear();
    auto engine = NewTransmitEngine(c.encoderBit);
    EXPECT_EQ(engine->StartTransmitFile(path, 0), E_FAIL);
    Sleep(200);
    EXPECT_FALSE(engine->FileTransmissionActive());
    EXPECT_EQ(engine->StopTransmitFile(), S_FALSE);
    engine->CloseTransmitChannel();
    engine.reset();
    const std::vector<Report> reports = owner_.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, c.code);
    EXPECT_EQ(reports[0].messageId, c.messageId);
    EXPECT_EQ(reports[0].captionId, 125u);
    for (const std::string& r : server_->Requests()) EXPECT_EQ(BodyOf(r), "");
  }
}

// A stop that gives up waiting leaves the end to the thread: when it has stopped it closes the POST
// the file opened, so the next file goes out in a POST of its own.
TEST_F(TransmitTest, FileStopThatGivesUpWaitingLeavesTheEndToTheThread) {
  HoldingOwner holding(AUDIO_E_RESTART_TRANSMIT);
  ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
  auto engine = NewTransmitEngine(kEncoderUlaw);
  engine->SetOwner(&holding);
  // Two chunks fit below the limit; the third is refused with a report that the listener holds.
  engine->SetProxySeam(true, 4000 + 480);
  ASSERT_EQ(engine->StartTransmitFile(WriteTempFile("held.wav", WavFileBytes(8000, Sweep(240 * 20))), 0), S_OK);
  ASSERT_TRUE(holding.WaitHeld(5000));
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(engine->StopTransmitFile(), S_OK);
  EXPECT_LT(GetTickCount64() - start, 1500u);
  holding.Release();
  ASSERT_TRUE(WaitFor([&] { return !engine->FileTransmissionActive(); }, 5000));
  Sleep(100);
  // A file cut short by a failed write is not reported as sent.
  EXPECT_EQ(holding.Codes(), std::vector<HRESULT>{AUDIO_E_RESTART_TRANSMIT});

  holding.Clear();
  const std::vector<int16_t> next = Sweep(240);  // one chunk, well below the limit of a new POST
  ASSERT_EQ(engine->StartTransmitFile(WriteTempFile("next.wav", WavFileBytes(8000, next)), 0), S_OK);
  ASSERT_TRUE(WaitFor([&] { return !holding.Reports().empty(); }, 5000));
  Sleep(100);
  EXPECT_EQ(holding.Codes(), std::vector<HRESULT>{AUDIO_E_FILE_DONE});
  const std::vector<std::string> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(FirstDifference(BodyOf(requests[3]), EncodeAll(kCodecUlaw, next)), std::string::npos);
}

// The close waits for the file thread for a bounded time only: a listener that waits for the host's
// thread holds the file thread, on its way out or in the middle of a chunk's report, and the thread
// then frees what it still uses itself.
TEST_F(TransmitTest, CloseIsBoundedWhileTheFileThreadsListenerWaitsForTheHost) {
  const std::vector<int16_t> pcm = Sweep(240 * 20);
  const std::string path = WriteTempFile("bounded.wav", WavFileBytes(8000, pcm));
  struct Case {
    const char* name;
    HRESULT held;
    ULONG postLimit;  // 0: no limit
  } cases[] = {
      {"held in the report that the file is done", AUDIO_E_FILE_DONE, 0},
      {"held in a chunk's report, inside the encoder", AUDIO_E_RESTART_TRANSMIT, 4000 + 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_->Reset());
    ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
    HoldingOwner holding(c.held);
    auto engine = NewTransmitEngine(kEncoderUlaw);
    engine->SetOwner(&holding);
    if (c.postLimit != 0) engine->SetProxySeam(true, c.postLimit);
    ASSERT_EQ(engine->StartTransmitFile(path, 0), S_OK);
    ASSERT_TRUE(holding.WaitHeld(5000));
    const ULONGLONG start = GetTickCount64();
    engine->CloseTransmitChannel();
    EXPECT_LT(GetTickCount64() - start, 1500u);
    EXPECT_FALSE(engine->FileTransmissionActive());
    holding.Release();
    Sleep(300);
    if (c.postLimit == 0) {
      EXPECT_EQ(FirstDifference(BodyOf(server_->Requests()[1]), EncodeAll(kCodecUlaw, pcm)), std::string::npos);
      EXPECT_EQ(holding.Codes(), std::vector<HRESULT>{AUDIO_E_FILE_DONE});
    } else {
      EXPECT_EQ(holding.Codes(), std::vector<HRESULT>{AUDIO_E_RESTART_TRANSMIT});
    }
    // The channel opens again afterwards, and the engine outlives its file thread.
    engine->SetProxySeam(false, 2000000);
    EXPECT_TRUE(engine->OpenTransmitChannel());
    engine.reset();
  }
}

// A transmit start while a file is being sent: the file's chunks go out whole and in order, and the
// microphone's audio follows after the file, in the same POST.
TEST_F(TransmitTest, TransmitStartDuringAFileSendsTheMicrophoneAfterTheFile) {
  ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
  const std::vector<int16_t> fed = Sweep(8000 * 60);
  WriteCapture(fed);
  const std::vector<int16_t> file(240 * 20, 1000);  // a level the sweep never holds for a chunk
  auto engine = NewTransmitEngine(kEncoderUlaw);
  ASSERT_EQ(engine->StartTransmitFile(WriteTempFile("first.wav", WavFileBytes(8000, file)), 0), S_OK);
  Sleep(150);
  ASSERT_TRUE(engine->OpenTransmitChannel());
  ASSERT_TRUE(WaitFor([&] { return !owner_.Reports().empty(); }, 5000));
  const std::string fileCodes = EncodeAll(kCodecUlaw, file);
  const std::string body = WaitPostBody(1, fileCodes.size() + 4000, 10000);
  engine->CloseTransmitChannel();
  EXPECT_EQ(owner_.Codes(), std::vector<HRESULT>{AUDIO_E_FILE_DONE});
  EXPECT_EQ(server_->Requests().size(), 2u);
  ASSERT_GE(body.size(), fileCodes.size() + 4000);
  EXPECT_EQ(FirstDifference(body.substr(0, fileCodes.size()), fileCodes), std::string::npos);
  // The microphone's codes after it: runs of the feed's, in order (mu-law codes each sample alone).
  const std::string feedCodes = EncodeAll(kCodecUlaw, fed);
  std::vector<int16_t> micCodes(body.begin() + fileCodes.size(), body.end());
  std::vector<int16_t> feedCodeValues(feedCodes.begin(), feedCodes.end());
  EXPECT_EQ(SamplesNotFromSource(micCodes, feedCodeValues), 0u);
}

// A transmit start just as a file ends, with no channel open before: the file's end closes what it
// opened and the start opens the channel, one after the other, so the channel is open afterwards
// and carries the microphone. The starts are spread over the moment the file ends.
TEST_F(TransmitTest, TransmitStartAsAFileEndsOpensAWholeChannel) {
  WriteCapture(Sweep(8000 * 60));
  const std::string path = WriteTempFile("short.wav", WavFileBytes(8000, Sweep(240)));
  for (DWORD delay = 0; delay <= 40; delay += 2) {
    SCOPED_TRACE("start " + std::to_string(delay) + " ms after the file");
    ASSERT_TRUE(server_->Reset());
    ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
    owner_.Clear();
    auto engine = NewTransmitEngine(kEncoderUlaw);
    ASSERT_EQ(engine->StartTransmitFile(path, 0), S_OK);
    Sleep(delay);
    ASSERT_TRUE(engine->OpenTransmitChannel());
    EXPECT_TRUE(WaitFor([&] { return server_->Body(server_->Requests().size() - 1, 4000).size() >= 4000; }, 3000))
        << "no microphone audio";
    EXPECT_TRUE(engine->IsTransmitOpen());
    engine->CloseTransmitChannel();
    if (HasFailure()) break;
  }
}

// Recording as the flags ask: each recorded side one channel (received 0, transmitted last), PCM or
// the encoded bytes as they travel, both sides live at once; the header's sizes are those of the
// longest channel.
TEST_F(TransmitTest, RecordingHoldsEachSideAsPlayedAndCaptured) {
  const std::vector<std::string> parts = EncodeParts(kCodecUlaw, Sweep(240 * 40), 240);
  const std::string receivedPcm = ReferenceDecode(kCodecUlaw, parts);
  std::string receivedCodes;
  for (const std::string& p : parts) receivedCodes += p;
  // Long enough that the capture, which runs many times faster than real time (up to 25 times
  // measured on a busy machine), never runs out meanwhile: past its end the device reads on.
  const std::vector<int16_t> fed = Sweep(8000 * 600);
  struct Case {
    LONG flags;
    WORD tag;
    WORD channels;
    bool receive;
    bool transmit;
  } cases[] = {
      {1, 1, 1, true, false},  {5, 7, 1, true, false},  {2, 1, 1, false, true},
      {6, 7, 1, false, true},  {3, 1, 2, true, true},   {4, 7, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("record flags " + std::to_string(c.flags));
    ASSERT_TRUE(server_->Reset());
    WriteCapture(fed);
    auto engine = NewTransmitEngine(kEncoderUlaw);
    engine->SetAudioBufferSize(150);
    ServeConfig(*engine, {"root.Audio.DuplexMode=full", "root.AudioSource.A0.AudioEncoding=G711",
                          "root.Audio.A0.HttpMessageType=singlepart"});
    ASSERT_TRUE(server_->Route("/audio", {SinglepartAudio("audio/basic", parts, 5)}));
    ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
    ASSERT_EQ(engine->Initialize(), S_OK);
    owner_.Clear();
    const std::string path = TempPath("record-" + std::to_string(c.flags) + ".wav");
    ASSERT_EQ(engine->StartRecord(path, c.flags, ""), S_OK);
    // A second start while recording changes nothing.
    EXPECT_EQ(engine->StartRecord(path + ".other", c.flags, ""), S_FALSE);
    if (c.transmit) ASSERT_TRUE(engine->OpenTransmitChannel());
    if (c.receive) {
      ASSERT_TRUE(engine->OpenReceiveChannel());
      EXPECT_TRUE(WaitFor([&] { return engine->Counters().parts >= static_cast<LONG>(parts.size()); }, 15000));
    }
    if (c.transmit) WaitPostBody(server_->Requests().size() - 1, 8000, 10000);
    Sleep(100);
    EXPECT_EQ(engine->StopRecord(), S_OK);
    EXPECT_EQ(engine->StopRecord(), S_OK);  // nothing left to stop
    engine->CloseTransmitChannel();
    const std::string post = c.transmit ? BodyOf(server_->Requests().back()) : std::string();
    engine.reset();

    const std::string file = ReadFileBytes(path);
    ASSERT_GE(file.size(), 44u);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(HeaderField32(file, 4), file.size() - 8);
    EXPECT_EQ(HeaderField16(file, 20), c.tag);
    EXPECT_EQ(HeaderField16(file, 22), c.channels);
    EXPECT_EQ(HeaderField32(file, 40), file.size() - 44);
    const std::string samples = file.substr(44);
    if (c.channels == 0) {
      EXPECT_EQ(samples, "");
      continue;
    }
    const bool encoded = (c.flags & 4) != 0;
    if (c.channels == 1 && c.receive) {
      EXPECT_EQ(FirstDifference(samples, encoded ? receivedCodes : receivedPcm), std::string::npos);
      continue;
    }
    if (c.channels == 1) {
      // The transmitted side: what went into the POST, before (PCM) or after (codes) the encoder.
      if (encoded) {
        EXPECT_EQ(FirstDifference(samples, post.substr(0, samples.size())), std::string::npos);
      } else {
        std::vector<int16_t> captured(samples.size() / 2);
        memcpy(captured.data(), samples.data(), captured.size() * 2);
        EXPECT_EQ(SamplesNotFromSource(captured, fed), 0u);
        const std::string codes = EncodeAll(kCodecUlaw, captured);
        EXPECT_EQ(FirstDifference(post.substr(0, codes.size()), codes), std::string::npos);
      }
      continue;
    }
    // Two channels, frames of 4 bytes: received in the first half of each, transmitted in the second;
    // the shorter side is padded with silence.
    EXPECT_EQ(HeaderField16(file, 32), 4);
    EXPECT_EQ(HeaderField32(file, 28), 32000u);
    std::string left, right;
    for (size_t at = 0; at + 4 <= samples.size(); at += 4) {
      left += samples.substr(at, 2);
      right += samples.substr(at + 2, 2);
    }
    EXPECT_EQ(FirstDifference(left.substr(0, receivedPcm.size()), receivedPcm), std::string::npos);
    EXPECT_EQ(left.find_first_not_of('\0', receivedPcm.size()), std::string::npos);
    std::vector<int16_t> captured(right.size() / 2);
    memcpy(captured.data(), right.data(), captured.size() * 2);
    while (!captured.empty() && captured.back() == 0) captured.pop_back();
    EXPECT_EQ(SamplesNotFromSource(captured, fed), 0u);
    EXPECT_GT(captured.size(), 4000u);
  }
}

TEST_F(TransmitTest, RecordingFileThatCannotBeCreatedIsReported) {
  auto engine = NewTransmitEngine(kEncoderUlaw);
  EXPECT_EQ(engine->StartRecord("Z:\\no\\such\\folder\\x.wav", 3, ""), S_FALSE);
  const std::vector<Report> reports = owner_.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, AUDIO_E_FILE);
  EXPECT_EQ(reports[0].messageId, 129u);
  EXPECT_EQ(engine->RecordFlags(), 0);
}

// The host's view: the control created through COM, playing and transmitting with a file on its way
// and both sides recorded, then released. The release is bounded and leaves a valid recording.
TEST_F(TransmitTest, ControlReleaseWhileTransmittingSendingAFileAndRecording) {
  ASSERT_TRUE(server_->Route("/config", {ConfigList({"root.Audio.DuplexMode=full", "root.AudioSource.A0.AudioEncoding=G711",
                                                     "root.Audio.A0.HttpMessageType=singlepart"})}));
  ASSERT_TRUE(server_->Route("/audio", {SinglepartAudio("audio/basic", EncodeParts(kCodecUlaw, Sweep(240 * 400), 240), 30)}));
  ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}));
  WriteCapture(Sweep(8000 * 60));
  const std::string wav = WriteTempFile("control.wav", WavFileBytes(8000, Sweep(8000 * 5)));
  const std::string record = TempPath("control-record.wav");

  IAudioHandler* control = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_AudioHandler, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioHandler,
                             reinterpret_cast<void**>(&control)),
            S_OK);
  auto put = [&](HRESULT (STDMETHODCALLTYPE IAudioHandler::*setter)(BSTR), const std::wstring& value) {
    BSTR text = SysAllocString(value.c_str());
    const HRESULT hr = (control->*setter)(text);
    SysFreeString(text);
    return hr;
  };
  control->put_ReportError(VARIANT_FALSE);  // no pop-ups in a test
  control->put_Popups(0);
  put(&IAudioHandler::put_AudioReceiveURL, server_->Url("/audio"));
  put(&IAudioHandler::put_AudioTransmitURL, server_->Url("/post"));
  EXPECT_TRUE(SUCCEEDED(put(&IAudioHandler::put_AudioConfigURL, server_->Url("/config"))));
  control->put_AudioTransmitMute(VARIANT_FALSE);
  BSTR path = SysAllocString(Widen(record).c_str());
  BSTR none = SysAllocString(L"");
  EXPECT_EQ(control->StartRecord(path, 3, none), S_OK);
  SysFreeString(path);
  SysFreeString(none);
  EXPECT_EQ(control->Play(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return server_->Requests().size() >= 5; }, 10000));  // config, audio, 2 POSTs
  WaitPostBody(server_->Requests().size() - 1, 2000, 10000);
  BSTR file = SysAllocString(Widen(wav).c_str());
  EXPECT_EQ(control->AudioTransmitFileStart(file, 0), S_OK);
  SysFreeString(file);
  Sleep(300);

  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(control->Release(), 0u);
  EXPECT_LT(GetTickCount64() - start, 3000u);
  const std::string recorded = ReadFileBytes(record);
  ASSERT_GT(recorded.size(), 44u + 4 * 240);
  EXPECT_EQ(HeaderField16(recorded, 22), 2);
  EXPECT_EQ(HeaderField32(recorded, 40), recorded.size() - 44);
  EXPECT_EQ(HeaderField32(recorded, 4), recorded.size() - 8);
}


namespace {

// The system's login dialog as a user meets it: a dialog of this process with a name field and a
// password field.
struct LoginDialog {
  HWND window = nullptr;
  HWND user = nullptr;
  HWND password = nullptr;
};

BOOL CALLBACK FindLoginFields(HWND child, LPARAM param) {
  auto* dialog = reinterpret_cast<LoginDialog*>(param);
  wchar_t className[16] = {};
  GetClassNameW(child, className, 16);
  if (_wcsicmp(className, L"Edit") == 0) {
    if (GetWindowLongW(child, GWL_STYLE) & ES_PASSWORD)
      dialog->password = child;
    else if (dialog->user == nullptr)
      dialog->user = child;
  }
  return TRUE;
}

BOOL CALLBACK FindLoginDialog(HWND window, LPARAM param) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  if (process != GetCurrentProcessId() || wcscmp(className, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  LoginDialog found{window};
  EnumChildWindows(window, FindLoginFields, reinterpret_cast<LPARAM>(&found));
  if (found.user == nullptr || found.password == nullptr) return TRUE;
  *reinterpret_cast<LoginDialog*>(param) = found;
  return FALSE;
}

LoginDialog WaitForLoginDialog(int ms) {
  LoginDialog dialog;
  WaitFor(
      [&] {
        EnumWindows(FindLoginDialog, reinterpret_cast<LPARAM>(&dialog));
        return dialog.window != nullptr;
      },
      ms);
  return dialog;
}

}  // namespace

// These run only on a virtual X display, where Wine shows real dialogs (see tests/engine/CMakeLists.txt).
class TransmitLoginDialog : public TransmitTest {
 protected:
  void SetUp() override {
    TransmitTest::SetUp();
    ASSERT_GT(GetEnvironmentVariableW(L"DISPLAY", nullptr, 0), 0u) << "needs an X display";
  }

  // Opens the channel on a thread of its own, as the host's thread would, while `answer` deals with
  // the dialog that appears within `ms` (none: a null window); true when the channel opened.
  template <class Answer>
  bool OpenAnswering(AudioDataHandler& engine, Answer answer, int ms = 10000) {
    bool opened = false;
    std::thread host([&] { opened = engine.OpenTransmitChannel(); });
    answer(WaitForLoginDialog(ms));
    host.join();
    return opened;
  }
};

TEST_F(TransmitLoginDialog, AcceptedLoginIsSentAgainAndKeptByTheControl) {
  const ServerAuth auth{"basic", "operator", "s3cret"};
  ASSERT_TRUE(server_->Route("/post", {Reply::Ok("text/plain", "")}, &auth));
  owner_.user = L"guest";
  owner_.password = L"wrong";
  auto engine = NewTransmitEngine(kEncoderUlaw);
  engine->SetPopups(1);
  bool shown = false;
  const bool opened = OpenAnswering(*engine, [&](const LoginDialog& dialog) {
    shown = dialog.window != nullptr;
    if (!shown) return;
    SetWindowTextW(dialog.user, L"operator");
    SetWindowTextW(dialog.password, L"s3cret");
    SendMessageW(dialog.window, WM_COMMAND, IDOK, 0);
  });
  ASSERT_TRUE(shown) << "no login dialog";
  EXPECT_TRUE(opened);
  EXPECT_TRUE(engine->IsTransmitOpen());
  // The audio goes out in a request that carries the typed login, and the control keeps it.
  const std::string stream = HeadOf(server_->Requests().back());
  EXPECT_THAT(stream, HasSubstr("Content-Length: 9995999\r\n"));
  EXPECT_THAT(stream, HasSubstr("Authorization: Basic b3BlcmF0b3I6czNjcmV0\r\n"));
  EXPECT_EQ(owner_.user, L"operator");
  EXPECT_EQ(owner_.password, L"s3cret");
  EXPECT_TRUE(owner_.Reports().empty());
  engine->CloseTransmitChannel();
}

// A refused login is no busy camera: one dialog, one report, no attempts on the retry schedule.
TEST_F(TransmitLoginDialog, CancelledLoginEndsWithOneReport) {
  ASSERT_TRUE(server_->Route("/post", {Reply::Http(401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"camera\""}}, "")}));
  auto engine = NewTransmitEngine(kEncoderUlaw);
  engine->SetPopups(3);
  bool shown = false;
  ULONGLONG cancelledAt = 0;
  const bool opened = OpenAnswering(*engine, [&](const LoginDialog& dialog) {
    shown = dialog.window != nullptr;
    // Wine takes about 2 s to close this dialog: the time counts from its close.
    if (shown) SendMessageW(dialog.window, WM_COMMAND, IDCANCEL, 0);
    cancelledAt = GetTickCount64();
  });
  ASSERT_TRUE(shown) << "no login dialog";
  EXPECT_LT(GetTickCount64() - cancelledAt, 1500u);
  EXPECT_FALSE(opened);
  EXPECT_FALSE(engine->IsTransmitOpen());
  EXPECT_EQ(WaitForLoginDialog(300).window, nullptr) << "asked again";
  // WinINet may first answer the 401 itself with a login it cached for this server earlier.
  const std::vector<std::string> requests = server_->Requests();
  EXPECT_LE(requests.size(), 2u);
  for (const std::string& r : requests) EXPECT_EQ(BodyOf(r), "");
  const std::vector<Report> reports = owner_.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, AUDIO_E_TRANSMIT_START_FAILED);
  EXPECT_EQ(reports[0].messageId, 126u);
  EXPECT_EQ(reports[0].captionId, 125u);
}

// Without a proxy a 407 has no proxy to log in to: it is refused like any other answer, without a
// dialog (Wine's proxy dialog takes the process down when there is no proxy to name).
TEST_F(TransmitLoginDialog, ProxyLoginWithoutAProxyOpensNoDialog) {
  ASSERT_TRUE(server_->Route(
      "/post", {Reply::Http(407, "Proxy Authentication Required", {{"Proxy-Authenticate", "Basic realm=\"x\""}}, "")}));
  auto engine = NewTransmitEngine(kEncoderUlaw);
  engine->SetPopups(3);
  bool shown = true;
  const bool opened = OpenAnswering(*engine, [&](const LoginDialog& dialog) {
    shown = dialog.window != nullptr;
    if (shown) SendMessageW(dialog.window, WM_COMMAND, IDCANCEL, 0);
    engine->AbortOperation();
  }, 2000);
  EXPECT_FALSE(shown);
  EXPECT_FALSE(opened);
  EXPECT_TRUE(owner_.Reports().empty());
}
