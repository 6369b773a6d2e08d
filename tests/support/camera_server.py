#!/usr/bin/env python3
"""Scripted camera test server: plain HTTP and HTTPS on 127.0.0.1, driven over a control connection.

Started by a test (see CameraServer.h), it connects back to the test's control port given on the
command line, reports its own ports and then obeys one command per line. Each command is a JSON
object; each answer is one line.

  {"cmd": "route", "path": "/cfg", "replies": [reply, ...], "auth": {...}}   -> "ok"
      Requests whose path (the part before "?") equals `path` take the replies in order; the last
      one repeats. `auth` is optional: {"scheme": "basic"|"digest", "user": u, "password": p,
      "realm": r}; a request without the right Authorization gets a 401 challenge made here,
      which does not use up a reply.
  {"cmd": "requests"}              -> "requests N" and then N lines, each the hex of one request
      as received (head and body so far).
  {"cmd": "wait", "count": n, "ms": t}   -> "requests N" once N >= n requests arrived, or after t ms.
  {"cmd": "break", "path": p, "bytes": n}   -> "ok": a request body to the (existing) route `p` is
      cut off after n bytes: the connection closes without an answer, as a camera that drops a
      stream.
  {"cmd": "arrivals", "index": i}  -> "arrivals N" and then N lines "ms bytes": when each piece of
      request i's body arrived (milliseconds since the server started) and how long it was.
  {"cmd": "body", "index": i, "limit": n}   -> "body L" and then one line, the hex of the first n
      bytes of request i's body; L is the whole body's length so far (a long POST stays cheap to
      look at).
  {"cmd": "reset"}                 -> "ok" (routes and records cleared)
  {"cmd": "quit"}                  -> "bye", then the server ends.

A reply is a list of steps run in order on the connection:
  {"send": "<hex>"}   write these bytes
  {"sleep": ms}       wait (a stall when nothing follows for longer than the client's time-out)
  {"close": true}     close the connection now
After the last step the connection is closed unless the last step was {"keep": true}, which
waits for the next request on the same connection.

Unknown paths get 404. The server ends when the control connection closes, so a test that dies
takes its server with it, and in any case after --lifetime seconds.
"""

import argparse
import base64
import hashlib
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

MAX_HEAD = 64 * 1024
MAX_BODY_WAIT = 5.0


class Record:
    def __init__(self):
        self.data = bytearray()
        self.arrivals = []  # (ms since start, bytes) of each piece of the body


START = time.monotonic()


class Server:
    def __init__(self):
        self.lock = threading.Condition()
        self.routes = {}
        self.records = []
        self.stopping = False

    # ---- control side -------------------------------------------------------------------------
    def handle_command(self, line):
        msg = json.loads(line)
        cmd = msg.get("cmd")
        if cmd == "route":
            with self.lock:
                self.routes[msg["path"]] = {"replies": list(msg.get("replies", [])), "auth": msg.get("auth")}
            return "ok\n"
        if cmd == "requests":
            return self.dump_requests()
        if cmd == "wait":
            deadline = time.monotonic() + msg.get("ms", 1000) / 1000.0
            with self.lock:
                while len(self.records) < msg.get("count", 1):
                    left = deadline - time.monotonic()
                    if left <= 0:
                        break
                    self.lock.wait(left)
            return self.dump_requests()
        if cmd == "break":
            with self.lock:
                self.routes[msg["path"]]["break_after"] = int(msg["bytes"])
            return "ok\n"
        if cmd == "arrivals":
            with self.lock:
                index = int(msg.get("index", 0))
                pieces = list(self.records[index].arrivals) if 0 <= index < len(self.records) else []
            return "arrivals %d\n" % len(pieces) + "".join("%.1f %d\n" % p for p in pieces)
        if cmd == "body":
            with self.lock:
                index = int(msg.get("index", 0))
                data = bytes(self.records[index].data) if 0 <= index < len(self.records) else b""
            end = data.find(b"\r\n\r\n")
            body = data[end + 4:] if end >= 0 else b""
            return "body %d\n%s\n" % (len(body), body[:int(msg.get("limit", 0))].hex())
        if cmd == "reset":
            with self.lock:
                self.routes.clear()
                self.records.clear()
            return "ok\n"
        if cmd == "quit":
            self.stopping = True
            return "bye\n"
        return "error unknown command\n"

    def dump_requests(self):
        with self.lock:
            lines = [bytes(r.data).hex() for r in self.records]
        return "requests %d\n" % len(lines) + "".join(l + "\n" for l in lines)

    # ---- HTTP side ----------------------------------------------------------------------------
    def serve_connection(self, conn):
        conn.settimeout(30)
        pending = b""
        try:
            while not self.stopping:
                head, pending = read_head(conn, pending)
                if head is None:
                    return
                record = Record()
                record.data += head
                with self.lock:
                    self.records.append(record)
                    self.lock.notify_all()
                method, target, headers = parse_head(head)
                if self.refuses_stream(conn, method, target, headers):
                    return
                pending, broken = self.read_body(conn, target, headers, pending, record)
                if broken:
                    return
                keep = self.answer(conn, method, target, headers)
                if not keep:
                    return
        except (OSError, ssl.SSLError, ValueError):
            return
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def refuses_stream(self, conn, method, target, headers):
        """A long streamed body to a route that wants a login it lacks is refused at once, as a
        camera does, instead of after the whole body."""
        try:
            length = int(headers.get("content-length", "0"))
        except ValueError:
            length = 0
        if length <= 1024 * 1024:
            return False
        with self.lock:
            route = self.routes.get(target.split("?", 1)[0])
        if route is None or not route["auth"] or authorized(route["auth"], method, headers):
            return False
        conn.sendall(b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + make_challenge(route["auth"]).encode() +
                     b"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        return True

    def read_body(self, conn, target, headers, pending, record):
        """Returns what is left after the body, and whether the route broke the connection."""
        try:
            length = int(headers.get("content-length", "0"))
        except ValueError:
            length = 0
        if length <= 0:
            return pending, False
        with self.lock:
            route = self.routes.get(target.split("?", 1)[0])
            limit = route.get("break_after") if route else None
        take = pending[:length]
        if limit is not None:
            take = take[:limit]
        record_add(self.lock, record, take)
        pending = pending[length:]
        left = length - len(take)
        got = len(take)
        if limit is not None and got >= limit:
            return b"", True
        # A long streamed body is recorded as it comes; the answer waits until it ends or pauses.
        conn.settimeout(MAX_BODY_WAIT if length > 1024 * 1024 else 2.0)
        try:
            while left > 0:
                want = min(65536, left)
                if limit is not None:
                    want = min(want, limit - got)
                chunk = conn.recv(want)
                if not chunk:
                    break
                record_add(self.lock, record, chunk)
                left -= len(chunk)
                got += len(chunk)
                if limit is not None and got >= limit:
                    return b"", True
        except socket.timeout:
            pass
        finally:
            conn.settimeout(30)
        return pending, False

    def answer(self, conn, method, target, headers):
        path = target.split("?", 1)[0]
        with self.lock:
            route = self.routes.get(path)
            if route is not None and route["auth"] and not authorized(route["auth"], method, headers):
                challenge = make_challenge(route["auth"])
            else:
                challenge = None
            reply = None
            if route is not None and challenge is None and route["replies"]:
                reply = route["replies"][0] if len(route["replies"]) == 1 else route["replies"].pop(0)
        if route is None:
            body = b"<html><head><title>404 Not Found</title></head></html>"
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n" % len(body) + body)
            return False
        if challenge is not None:
            body = b"<html><head><title>401 Unauthorized</title></head></html>"
            conn.sendall(b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + challenge.encode() +
                         b"\r\nContent-Type: text/html\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            return True
        keep = False
        for step in reply or []:
            keep = False
            if "send" in step:
                conn.sendall(bytes.fromhex(step["send"]))
            elif "sleep" in step:
                self.sleep(step["sleep"] / 1000.0)
            elif "close" in step:
                return False
            elif "keep" in step:
                keep = True
        return keep

    def sleep(self, seconds):
        deadline = time.monotonic() + seconds
        while not self.stopping and time.monotonic() < deadline:
            time.sleep(min(0.05, max(0.0, deadline - time.monotonic())))


def record_add(lock, record, data):
    with lock:
        record.data += data
        if data:
            record.arrivals.append(((time.monotonic() - START) * 1000.0, len(data)))
        lock.notify_all()


def read_head(conn, pending):
    data = pending
    while b"\r\n\r\n" not in data:
        if len(data) > MAX_HEAD:
            raise ValueError("request head too long")
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
    end = data.index(b"\r\n\r\n") + 4
    return data[:end], data[end:]


def parse_head(head):
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) < 2:
        raise ValueError("bad request line")
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    return parts[0], parts[1], headers


def authorized(auth, method, headers):
    given = headers.get("authorization", "")
    if auth["scheme"] == "basic":
        expected = base64.b64encode(("%s:%s" % (auth["user"], auth["password"])).encode()).decode()
        return given == "Basic " + expected
    if not given.lower().startswith("digest "):
        return False
    fields = {}
    for item in split_digest(given[7:]):
        if "=" in item:
            k, v = item.split("=", 1)
            fields[k.strip().lower()] = v.strip().strip('"')
    if fields.get("username") != auth["user"] or fields.get("nonce") != digest_nonce(auth):
        return False
    ha1 = md5("%s:%s:%s" % (auth["user"], auth.get("realm", "camera"), auth["password"]))
    ha2 = md5("%s:%s" % (method, fields.get("uri", "")))
    if fields.get("qop"):
        expect = md5("%s:%s:%s:%s:%s:%s" % (ha1, fields["nonce"], fields.get("nc", ""), fields.get("cnonce", ""),
                                             fields["qop"], ha2))
    else:
        expect = md5("%s:%s:%s" % (ha1, fields["nonce"], ha2))
    return fields.get("response") == expect


def split_digest(text):
    items, current, quoted = [], "", False
    for ch in text:
        if ch == '"':
            quoted = not quoted
        if ch == "," and not quoted:
            items.append(current)
            current = ""
        else:
            current += ch
    items.append(current)
    return items


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_nonce(auth):
    return md5("nonce:" + auth.get("realm", "camera"))


def make_challenge(auth):
    realm = auth.get("realm", "camera")
    if auth["scheme"] == "basic":
        return 'Basic realm="%s"' % realm
    return 'Digest realm="%s", nonce="%s", qop="auth", algorithm=MD5' % (realm, digest_nonce(auth))


def make_certificate(directory):
    cert = os.path.join(directory, "localhost.crt")
    key = os.path.join(directory, "localhost.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def accept_loop(server, listener, context):
    while not server.stopping:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            return
        if context is not None:
            threading.Thread(target=tls_connection, args=(server, conn, context), daemon=True).start()
        else:
            threading.Thread(target=server.serve_connection, args=(conn,), daemon=True).start()


def tls_connection(server, conn, context):
    try:
        conn.settimeout(10)
        tls = context.wrap_socket(conn, server_side=True)
    except (OSError, ssl.SSLError):
        conn.close()
        return
    server.serve_connection(tls)


def listen():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(64)
    s.settimeout(0.2)
    return s


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("control_port", type=int)
    parser.add_argument("--lifetime", type=float, default=600.0)
    args = parser.parse_args()

    server = Server()
    workdir = tempfile.mkdtemp(prefix="camera-server-")
    try:
        cert, key = make_certificate(workdir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        plain, secure = listen(), listen()
        for sock, ctx in ((plain, None), (secure, context)):
            threading.Thread(target=accept_loop, args=(server, sock, ctx), daemon=True).start()
        threading.Timer(args.lifetime, lambda: os._exit(3)).start()

        control = socket.create_connection(("127.0.0.1", args.control_port), timeout=10)
        control.settimeout(None)
        control.sendall(b"ports %d %d\n" % (plain.getsockname()[1], secure.getsockname()[1]))
        reader = control.makefile("rb")
        while not server.stopping:
            line = reader.readline()
            if not line:
                break
            try:
                answer = server.handle_command(line.decode())
            except (ValueError, KeyError) as e:
                answer = "error %s\n" % str(e).replace("\n", " ")
            control.sendall(answer.encode())
        server.stopping = True
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    os._exit(0)


if __name__ == "__main__":
    main()
