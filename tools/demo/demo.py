#!/usr/bin/env python3
"""The demo behind `./dev demo`: the bundled camera test server streams a little tune, the console
host drives the registered control against it, and what reached the wave-out device is checked
against the codec's own decode of what was served and written to a WAV file.

Two rounds: G.711 mu-law as a multipart stream, then G.726 at 32 kbit/s as a single-part stream.
They play on a device that keeps real time when ./dev could start a private sound server (its null
sink, reached by Wine through PULSE_SERVER; what the sink played is recorded from its monitor), so the
jitter buffer runs as it does on a sound card; else, and always for the talk-back round, on the ALSA
file device, which takes blocks faster than real time but keeps them bit for bit.
A third, talk-back, runs both directions: while the camera streams mu-law, the host posts what the
ALSA capture file feeds (the tune again) and sends a short WAV file through the same POST; the camera
test server keeps what it received, which is decoded here with Python's own G.711 decoder (audioop),
independent of the component's codec, and checked against the file and the capture feed.
Run by ./dev, which has built everything, made the Wine prefix and registered Sonvel.dll; the Wine
environment (WINEPREFIX and the rest) comes from there.
"""

import argparse
import array
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import audioop  # G.711 of Python 3.11, an independent decoder for what the camera received
import json
import math
import os
import socket
import subprocess
import sys
import threading
import time
import wave

PART_MS = 30
BLOCK = 480  # bytes of one decoded 30 ms part: 240 samples of 16 bits


class Round:
    def __init__(self, name, encoding, encoding_lines, message_type, content_type, codes, decoded, part_bytes):
        self.name = name
        self.encoding = encoding
        self.config = "\r\n".join([
            "root.Audio.DuplexMode=full",
            "root.Audio.MaxListeners=10",
            "root.Audio.ConnectedClients=0",
            "root.Audio.ConnectedPostClients=0",
            "root.Audio.A0.Enabled=yes",
            "root.Audio.A0.HttpMessageType=" + message_type,
        ] + encoding_lines) + "\r\n"
        self.multipart = message_type == "multipart"
        self.content_type = content_type
        self.codes = codes
        self.decoded = decoded
        self.part_bytes = part_bytes


# ---- The camera test server, driven over its control connection -------------------------------

class Camera:
    def __init__(self, source_dir):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(20)
        script = os.path.join(source_dir, "tests", "support", "camera_server.py")
        self.process = subprocess.Popen([sys.executable, script, str(listener.getsockname()[1]), "--lifetime", "900"])
        self.control, _ = listener.accept()
        listener.close()
        self.control.settimeout(15)
        self.reader = self.control.makefile("rb")
        ports = self.reader.readline().decode().split()
        if len(ports) != 3 or ports[0] != "ports":
            raise RuntimeError("the camera test server did not start")
        self.port = int(ports[1])

    def command(self, message):
        self.control.sendall((json.dumps(message) + "\n").encode())
        answer = self.reader.readline().decode().strip()
        if answer != "ok":
            raise RuntimeError("camera test server: " + answer)

    def requests(self):
        """Every request received so far, head and body, as bytes."""
        self.control.sendall(b'{"cmd": "requests"}\n')
        count = int(self.reader.readline().decode().split()[1])
        return [bytes.fromhex(self.reader.readline().decode().strip()) for _ in range(count)]

    def route(self, path, steps):
        self.command({"cmd": "route", "path": path, "replies": [steps]})

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def close(self):
        try:
            self.control.close()  # the server ends with its control connection
            self.process.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()


def send(data):
    return {"send": data.hex()}


def http_reply(content_type, body):
    head = "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
        content_type, len(body))
    return [send(head.encode() + body)]


def stream_reply(r):
    """The stream in real time: one 30 ms part, then a 30 ms pause."""
    if r.multipart:
        head = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n\r\n"
    else:
        head = "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nConnection: close\r\n\r\n" % r.content_type
    steps = [send(head.encode())]
    for at in range(0, len(r.codes) - r.part_bytes + 1, r.part_bytes):
        part = r.codes[at:at + r.part_bytes]
        if r.multipart:
            part = ("--myboundary\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (
                r.content_type, len(part))).encode() + part + b"\r\n"
        steps += [send(part), {"sleep": PART_MS}]
    return steps


# ---- Sound device -------------------------------------------------------------------------------

def sound_card():
    """The first real card, or None: then the ALSA file device alone takes the sound."""
    try:
        with open("/proc/asound/cards") as f:
            for line in f:
                fields = line.split()
                # Listed is not enough: inside a container the device node may be missing.
                if fields and fields[0].isdigit() and os.path.exists("/dev/snd/pcmC%sD0p" % fields[0]):
                    return int(fields[0])
    except OSError:
        pass
    return None


def write_asound_conf(path, playback, capture, card):
    # Only this file is read (ALSA_CONFIG_PATH): every device it uses is defined here. Capture goes
    # through a plug that reads the file in 32-bit samples: Wine's capture straight from a file
    # device gives only zeros.
    slave = "{ type plug; slave.pcm { type hw; card %d } }" % card if card is not None else "null"
    with open(path, "w") as f:
        f.write("pcm.!default {\n  type asym\n"
                "  playback.pcm { type file; slave.pcm %s; file \"%s\"; format raw }\n"
                "  capture.pcm \"microphone\"\n"
                "}\n"
                "pcm.microphone { type plug; slave { pcm \"capturefile\"; format S32_LE; rate unchanged; "
                "channels unchanged } }\n"
                "pcm.capturefile { type file; slave.pcm \"null\"; file \"/dev/null\"; infile \"%s\"; format \"raw\" }\n"
                "pcm.null { type null }\n" % (slave, playback, capture))


def write_capture(path, pcm):
    """The capture file: each 16-bit sample shifted up into a 32-bit one, which the plug turns back."""
    samples = array.array("h", pcm)
    wide = array.array("i", (s << 16 for s in samples))
    with open(path, "wb") as f:
        f.write(wide.tobytes())


# ---- What was played ----------------------------------------------------------------------------

def analyse(played, expected):
    """Splits the played bytes into 30 ms blocks and names each: a served part decoded, or a repeat of
    the block before it; anything else is counted in bytes. Drops are served parts skipped."""
    index = {}
    for i in range(0, len(expected) - BLOCK + 1, BLOCK):
        index.setdefault(expected[i:i + BLOCK], i // BLOCK)
    parts = repeats = drops = other = silent = 0
    first = last = None
    previous = None
    pos = end_of_blocks = 0
    while pos + BLOCK <= len(played):
        block = played[pos:pos + BLOCK]
        if previous is not None and block == previous:
            repeats += 1
            pos += BLOCK
            end_of_blocks = pos
            continue
        i = index.get(block)
        if i is None:
            # Where the device ran dry between two writes, it played silence.
            if played[pos:pos + 2] == b"\0\0":
                silent += 2
            else:
                other += 2
            pos += 2
            continue
        if first is None:
            first = i
        elif i > last + 1:
            drops += i - last - 1
        parts += 1
        last = i
        previous = block
        pos += BLOCK
        end_of_blocks = pos
    other += len(played) - pos
    # Sound only after the last whole block: the stop's device reset cut the last block short.
    cut = other if other == len(played) - end_of_blocks else 0
    return {"parts": parts, "repeats": repeats, "drops": drops, "first": first, "last": last,
            "other": other, "cut": cut, "silent_ms": silent / 16.0, "played_s": len(played) / 16000.0,
            "received_s": 0 if first is None else (last - first + 1) * PART_MS / 1000.0}


def write_wav(path, pcm):
    # The device's trailing padding is not part of what was heard.
    end = len(pcm)
    while end >= 2 and pcm[end - 2:end] == b"\0\0":
        end -= 2
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(pcm[:end])


def level_meter(path):
    """The level of the last 30 ms played, as a bar, and the seconds played so far."""
    try:
        size = os.path.getsize(path)
        with open(path, "rb") as f:
            f.seek(max(0, size - BLOCK) & ~1)
            tail = array.array("h", f.read())
    except OSError:
        return "", 0.0
    rms = math.sqrt(sum(s * s for s in tail) / len(tail)) if tail else 0
    db = 20 * math.log10(rms / 32768) if rms > 0 else -90
    filled = max(0, min(20, int((db + 60) / 3)))
    return "[%s%s] %4.0f dB" % ("#" * filled, "-" * (20 - filled), max(db, -90)), size / 16000.0


# ---- One round ----------------------------------------------------------------------------------

def run_round(r, camera, args, folder, card, tty, talk=None):
    # The talk-back round needs the capture file: it runs on the ALSA file device.
    clocked = args.clocked and talk is None
    raw = os.path.join(folder, r.name + ".raw")
    conf = os.path.join(folder, r.name + ".asound.conf")
    capture = os.path.join(folder, "capture.raw")
    write_capture(capture, talk["microphone"] if talk else b"")
    if os.path.exists(raw):
        os.remove(raw)
    write_asound_conf(conf, raw, capture, card)
    camera.route("/config", http_reply("text/plain", r.config.encode()))
    camera.route("/audio", stream_reply(r))

    env = dict(os.environ, ALSA_CONFIG_PATH=conf)
    monitor = None
    if clocked:
        # What the sink plays, as it plays it: the monitor records in real time.
        monitor = subprocess.Popen(["parec", "-d", "speaker.monitor", "--raw", "--format=s16le", "--rate=8000",
                                    "--channels=1", "--latency-msec=20"], stdout=open(raw, "wb"),
                                   stderr=subprocess.DEVNULL)
    else:
        env.pop("PULSE_SERVER", None)
    command = ["wine", args.host, "--config-url", camera.url("/config"), "--receive-url", camera.url("/audio"),
               "--seconds", str(args.seconds), "--buffer", str(args.buffer), "--no-progress"]
    if talk:
        camera.route("/post", http_reply("text/plain", b""))
        # The host runs under Wine: the files go by the Z: drive that maps the Linux root.
        command += ["--transmit", camera.url("/post"), "--send-file", "Z:" + talk["file"],
                    "--record", "Z:" + os.path.join(folder, "talkback-recorded.wav")]
    host = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    lines = []
    lock = threading.Lock()

    def read_output():
        for line in host.stdout:
            text = line.decode("utf-8", "replace").rstrip("\r\n")
            with lock:
                lines.append(text)
                print(("\r" + " " * 78 + "\r" if tty else "") + "  " + text, flush=True)

    reader = threading.Thread(target=read_output, daemon=True)
    reader.start()
    start = time.monotonic()
    while host.poll() is None:
        if time.monotonic() - start > args.seconds + 60:
            host.kill()
            print("\n  the host did not end in time")
            break
        if tty:
            meter, played = level_meter(raw)
            with lock:
                sys.stdout.write("\r  %-8s %s  %5.1f s played, %5.1f s elapsed " % (
                    r.name, meter, played, time.monotonic() - start))
                sys.stdout.flush()
        time.sleep(0.2)
    reader.join(timeout=5)
    if tty:
        sys.stdout.write("\r" + " " * 78 + "\r")
    if monitor is not None:
        time.sleep(0.3)  # the sink's last period
        monitor.terminate()
        monitor.wait(timeout=10)

    played = open(raw, "rb").read() if os.path.exists(raw) else b""
    wav = os.path.join(folder, r.name + ".wav")
    write_wav(wav, played)
    result = {"analysis": analyse(played, r.decoded), "lines": lines, "wav": wav, "exit": host.returncode,
              "clocked": clocked}
    if talk:
        result["talk"] = analyse_post(camera, talk, folder)
    return result


# ---- What the camera received -------------------------------------------------------------------

def analyse_post(camera, talk, folder):
    """Finds the audio POST, decodes its body with audioop and tells the sent file and the captured
    audio apart: the file must be there whole and in one piece, and every other sample must be one of
    the capture feed's, in order (the file device, without a clock, feeds faster than real time, and
    Wine drops what its buffer cannot hold)."""
    posts = [q for q in camera.requests() if q.startswith(b"POST ")]
    stream = next((q for q in reversed(posts) if b"Content-Length: 9995999" in q), None)
    if stream is None:
        return {"found": False}
    head, _, body = stream.partition(b"\r\n\r\n")
    content_type = next((l.split(b": ", 1)[1].decode() for l in head.split(b"\r\n")
                         if l.lower().startswith(b"content-type:")), "?")
    decoded = audioop.ulaw2lin(body, 2)
    wav = os.path.join(folder, "talkback-received.wav")
    write_wav(wav, decoded)
    file_codes = audioop.lin2ulaw(talk["file_pcm"], 2)
    at = body.find(file_codes)
    rest = body[:at] + body[at + len(file_codes):] if at >= 0 else body
    # Capture: walk the rest in windows of 8 codes through an index of the feed's codes.
    feed = audioop.lin2ulaw(talk["microphone"], 2)
    index = {}
    for i in range(0, len(feed) - 8 + 1):
        index.setdefault(feed[i:i + 8], i)
    pos = stray = 0
    while pos + 8 <= len(rest):
        i = index.get(rest[pos:pos + 8])
        if i is None:
            stray += 1
            pos += 1
            continue
        while pos < len(rest) and i < len(feed) and rest[pos] == feed[i]:
            pos += 1
            i += 1
    return {"found": True, "content_type": content_type, "bytes": len(body), "file_whole": at >= 0,
            "file_s": len(file_codes) / 8000.0, "captured_s": len(rest) / 8000.0, "stray": stray,
            "wav": wav, "posts": len(posts)}


def summary(r, result):
    a = result["analysis"]
    reports = [l for l in result["lines"] if l.startswith("report ")]
    config = next((l.split("host: configuration ", 1)[1] for l in result["lines"] if "host: configuration " in l),
                  "not read")
    release = next((l.split("host: ", 1)[1] for l in result["lines"] if "released in" in l), "not released")
    clocked = result["clocked"]
    print("%s (%s stream, %s)" % (r.name, "multipart" if r.multipart else "single-part", r.content_type))
    print("  device        : %s" % ("the sound server's null sink, in real time (recorded from its monitor)"
                                    if clocked else "the ALSA file device, faster than real time"))
    print("  configuration : %s" % config)
    print("  encoding      : %s" % r.encoding)
    print("  received      : %.2f s (%d parts reached the device, first part %s)" % (
        a["received_s"], a["parts"], "-" if a["first"] is None else a["first"]))
    print("  played        : %.2f s (%d blocks of 30 ms)" % (a["played_s"], a["parts"] + a["repeats"]))
    if clocked and a["first"]:
        print("                  (the recording of the sink's monitor begins %d parts into the stream)" %
              a["first"])
    if clocked:
        # The monitor records the sink's mix, not the blocks written: a block that the mix changed
        # is no decoded part, and the parts around it look skipped. Repeats, whole blocks equal to
        # the one before, are still seen.
        print("  jitter buffer : %d repeats; %d parts not heard between the first and the last" % (
            a["repeats"], a["drops"]))
    else:
        print("  jitter buffer : %d repeats, %d drops" % (a["repeats"], a["drops"]))
    if not a["parts"]:
        print("  content       : nothing that was served reached the device")
    elif clocked:
        print("  content       : %d blocks recorded are exactly the codec's own decode of a served part, in order;" %
              a["parts"])
        print("                  %d bytes are not (the sink's mix converts the stream, so the monitor is no" %
              a["other"])
        print("                  bit-exact copy: sample-exact checks are made on the file device only)")
    elif a["other"] == a["cut"]:
        print("  content       : every block played is the codec's own decode of a served part")
        notes = []
        if a["silent_ms"]:
            notes.append("%.0f ms of silence where the device ran dry" % a["silent_ms"])
        if a["cut"]:
            notes.append("the last block cut short by the stop")
        if notes:
            print("                  (besides: %s)" % ", ".join(notes))
    else:
        print("  content       : %d blocks are the codec's own decode of a served part; %d bytes are not" % (
            a["parts"] + a["repeats"], a["other"]))
    print("  reports       : %d" % len(reports))
    for line in reports:
        report = line[len("report "):].strip()
        # The end of a sent file is reported by its code alone: the control gives it no text.
        if " " not in report:
            report += " (reported without a text)"
        print("                  " + report)
    print("  release       : %s" % release)
    print("  wave file     : %s" % result["wav"])
    if clocked:
        ok = a["parts"] > 0 and result["exit"] == 0
    else:
        ok = a["parts"] > 0 and a["drops"] == 0 and a["other"] == a["cut"] and result["exit"] == 0
    t = result.get("talk")
    if t is not None:
        if not t["found"]:
            print("  talk-back     : the camera received no audio POST")
            return False
        print("  talk-back     : one POST of %s, %d bytes after the empty POST (%d POSTs in all)" % (
            t["content_type"], t["bytes"], t["posts"]))
        print("  sent file     : %.2f s, %s" % (t["file_s"], "arrived whole, in one piece" if t["file_whole"]
                                                 else "NOT found whole in what the camera received"))
        print("  microphone    : %.2f s of captured audio, %s" % (
            t["captured_s"], "every sample from the capture feed, in order" if not t["stray"]
            else "%d samples not from the capture feed" % t["stray"]))
        print("  camera's decode (audioop): %s" % t["wav"])
        recorded = os.path.join(os.path.dirname(t["wav"]), "talkback-recorded.wav")
        try:
            with wave.open(recorded, "rb") as w:
                print("  recording     : %s (%d channels: received, sent; %.2f s)" % (
                    recorded, w.getnchannels(), w.getnframes() / float(w.getframerate())))
        except (OSError, wave.Error, EOFError) as e:
            print("  recording     : %s not readable (%s)" % (recorded, e))
            ok = False
        ok = ok and t["file_whole"] and t["stray"] == 0 and t["captured_s"] > 0
    return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--signal-tool", required=True)
    parser.add_argument("--host", required=True, help="sonvel_host.exe")
    parser.add_argument("--out", required=True)
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--buffer", type=int, default=100)
    parser.add_argument("--clocked", action="store_true",
                        help="PULSE_SERVER names a sound server with a null sink \"speaker\": play on it")
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    # The server streams longer than the host listens: the host's stop ends the stream.
    subprocess.run([args.signal_tool, args.out, str(args.seconds + 4)], check=True)
    read = lambda name: open(os.path.join(args.out, name), "rb").read()
    rounds = [
        Round("mulaw", "G.711 mu-law, 8000 Hz, 240-byte parts",
              ["root.AudioSource.A0.AudioEncoding=G711"],
              "multipart", "audio/basic", read("ulaw.bin"), read("ulaw.pcm"), 240),
        Round("g726-32", "G.726 at 32 kbit/s, 120-byte parts",
              ["root.AudioSource.A0.AudioEncoding=G726", "root.AudioSource.A0.BitRate=32000"],
              "singlepart", "audio/G726-32", read("g726-32.bin"), read("g726-32.pcm"), 120),
    ]
    # Talk-back: the camera streams mu-law as in the first round, the host posts the microphone and
    # a WAV file of two seconds of the tune's start; the microphone hears the tune from its middle.
    tune = read("ulaw.pcm")
    talk_file = os.path.join(args.out, "talk.wav")
    talk_pcm = tune[:2 * 8000 * 2]
    with wave.open(talk_file, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(talk_pcm)
    # The capture runs about ten times faster than real time: a long feed that does not run out.
    microphone = (tune[len(tune) // 2:] + tune) * 20
    talk = {"file": talk_file, "file_pcm": talk_pcm, "microphone": microphone}
    rounds.append(Round("talk-back", "G.711 mu-law both ways, 8000 Hz",
                        ["root.AudioSource.A0.AudioEncoding=G711"],
                        "multipart", "audio/basic", read("ulaw.bin"), read("ulaw.pcm"), 240))
    card = sound_card()
    tty = sys.stdout.isatty()
    device = ("sound card %d and the ALSA file device" % card if card is not None
              else "the ALSA file device (no sound card)")
    if args.clocked:
        print("demo: the camera test server streams a tune on 127.0.0.1; the receive rounds play on a sound\n"
              "      server's null sink, which keeps real time as a sound card does; talk-back plays through %s"
              % device)
    else:
        print("demo: the camera test server streams a tune on 127.0.0.1; playing through %s\n"
              "      (no sound server could be started: the jitter buffer runs against a device without a clock)"
              % device)
    camera = Camera(args.source)
    results = []
    try:
        for r in rounds:
            print("demo: %s, %.0f s" % (r.name, args.seconds))
            results.append(run_round(r, camera, args, args.out, card, tty,
                                     talk if r.name == "talk-back" else None))
    finally:
        camera.close()
    print()
    ok = True
    for r, result in zip(rounds, results):
        ok = summary(r, result) and ok
    if card is None and not args.clocked:
        print("The file device has no clock: it takes blocks faster than real time, so the queue stays short\n"
              "and the jitter buffer repeats parts that a sound card would have played once; it also captures\n"
              "about ten times faster than real time, hence more seconds of microphone than the run lasted.")
    elif card is None:
        print("The talk-back round ran on the file device, which has no clock: it repeats parts that the\n"
              "clocked rounds played once, and captures about ten times faster than real time, hence more\n"
              "seconds of microphone than the run lasted.")
    return 0 if ok else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, RuntimeError, subprocess.CalledProcessError) as e:
        print("\ndemo: %s" % e, file=sys.stderr)
        sys.exit(1)
