"""HTTP servers for the remote-tile tests and benchmark, all on loopback and all
started and stopped by their users: nginx (Debian's) on a generated configuration,
a fault-injecting server, and moto's S3 server. Every wait below is bounded."""
import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

LOOPBACK = "127.0.0.1"


class QuietServer(ThreadingHTTPServer):
    """A threading server that does not print the tracebacks of connections its
    clients (or its own fault injection) cut."""
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def free_port():
    with socket.socket() as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


def wait_for_port(port, process=None, seconds=15.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"server exited with status {process.returncode}")
        try:
            with socket.create_connection((LOOPBACK, port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {LOOPBACK}:{port} after {seconds} s")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)


def start_listening(command, port, seconds):
    """Starts `command` (its output discarded) and returns it once it listens on `port`;
    stops it and raises if it has not within `seconds`."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_port(port, process, seconds)
    except Exception:
        stop(process)
        raise
    return process


class Nginx:
    """nginx serving `root` on a free loopback port; `log()` lists (request line, status,
    body bytes sent, Range header, time it ended in seconds, connection number) for every
    request served so far. With `tls=(certificate, key)` it serves https:// and HTTP/2."""

    def __init__(self, root, tls=None):
        self.root = Path(root)
        self.port = free_port()
        self.tls = tls
        self.url = f"{'https' if tls else 'http'}://{LOOPBACK}:{self.port}"
        self.prefix = Path(tempfile.mkdtemp(prefix="vantrel-nginx-"))

    def __enter__(self):
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        p = self.prefix
        user = "user root;\n" if os.geteuid() == 0 else ""  # workers read the test's private folders
        (p / "nginx.conf").write_text(
            f"{user}worker_processes 1;\ndaemon off;\npid {p}/nginx.pid;\nerror_log {p}/error.log;\n"
            "events { worker_connections 256; }\n"
            "http {\n"
            "  log_format ranges '$msec|$connection|$request|$status|$body_bytes_sent|$http_range';\n"
            f"  access_log {p}/access.log ranges;\n"
            f"  client_body_temp_path {p}/body; proxy_temp_path {p}/proxy; fastcgi_temp_path {p}/fastcgi;\n"
            f"  uwsgi_temp_path {p}/uwsgi; scgi_temp_path {p}/scgi;\n"
            "  keepalive_requests 10000;\n"
            f"  server {{ listen {LOOPBACK}:{self.port}{' ssl http2' if self.tls else ''}; root {self.root};"
            + (f" ssl_certificate {self.tls[0]}; ssl_certificate_key {self.tls[1]};" if self.tls else "") + " }\n"
            "}\n")
        self.process = start_listening([nginx, "-p", str(p), "-c", str(p / "nginx.conf"), "-e", str(p / "error.log")],
                                       self.port, seconds=15.0)
        return self

    def __exit__(self, *exc):
        stop(self.process)
        shutil.rmtree(self.prefix, ignore_errors=True)

    def log(self):
        path = self.prefix / "access.log"
        if not path.exists():
            return []
        rows = []
        for line in path.read_text().splitlines():
            ended, connection, rest = line.split("|", 2)
            request, status, sent, range_header = rest.rsplit("|", 3)
            rows.append((request, int(status), int(sent), range_header, float(ended), int(connection)))
        return rows


def self_signed_certificate(folder):
    """(certificate, key) for 127.0.0.1, made by openssl in `folder`, valid for a day."""
    certificate, key = Path(folder) / "loopback.pem", Path(folder) / "loopback.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                    f"/CN={LOOPBACK}", "-addext", f"subjectAltName=IP:{LOOPBACK}", "-keyout", str(key), "-out",
                    str(certificate)], check=True, capture_output=True, timeout=60)
    return certificate, key


def parse_range(header, size):
    """(first, last) of a single "bytes=" range, or None."""
    if not header or not header.startswith("bytes=") or "," in header:
        return None
    first, _, last = header[6:].partition("-")
    if first == "":
        length = min(int(last), size)
        return size - length, size - 1
    first = int(first)
    last = min(int(last), size - 1) if last else size - 1
    return (first, last) if first <= last < size else None


class BoundedServer:
    """A threading HTTP server on a free loopback port whose GETs `respond(request)`
    answers. At most `max_requests` are answered (later ones get their connection
    closed); it shuts down after `lifetime` seconds whatever happens."""

    def __init__(self, max_requests, lifetime):
        self.max_requests = max_requests
        self.answered = 0
        self.lock = threading.Lock()
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            # Headers and body leave in two writes: under Nagle's algorithm the body would
            # wait for the client's delayed acknowledgement of the headers (40 ms on
            # Linux), a stall no web server adds to a response.
            disable_nagle_algorithm = True

            def log_message(self, *args):
                pass

            def do_GET(self):
                with server.lock:
                    server.answered += 1
                    over = server.answered > server.max_requests
                if over:
                    self.close_connection = True
                    return
                server.respond(self)

        self.httpd = QuietServer((LOOPBACK, 0), Handler)
        self.url = f"http://{LOOPBACK}:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self.watchdog = threading.Timer(lifetime, self.httpd.shutdown)
        self.watchdog.daemon = True

    def respond(self, request):
        raise NotImplementedError

    def __enter__(self):
        self.thread.start()
        self.watchdog.start()
        return self

    def __exit__(self, *exc):
        self.watchdog.cancel()
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(timeout=10)


class FaultServer(BoundedServer):
    """Serves `files` (name -> bytes) at /MODE/NAME[?query], misbehaving as MODE says:
    ok, 404, 403, 500 (always), 500-twice (two 500s per name, then ok), reset (the
    connection is cut halfway through the body), truncated (a complete response with half
    the body the Content-Range announces), no-range (200 with the whole object), slow
    (headers, then a body trickling for `slow_seconds`), etag (the ETag changes after the
    first two responses of a name), etag-every (a new ETag in every response after the
    first two), no-validators (neither ETag nor Last-Modified). `requests` records what
    each request asked for."""

    def __init__(self, files, max_requests=400, slow_seconds=6.0, lifetime=120.0):
        super().__init__(max_requests, lifetime)
        self.files = files
        self.slow_seconds = slow_seconds
        self.counts = {}
        self.requests = []

    def respond(self, request):
        path = request.path.split("?", 1)[0]
        _, mode, name = path.split("/", 2)
        with self.lock:
            self.requests.append({"mode": mode, "name": name, **{key: request.headers.get(key) for key in (
                "Range", "Authorization", "x-amz-content-sha256", "x-amz-security-token", "x-amz-date")}})
            count = self.counts[(mode, name)] = self.counts.get((mode, name), 0) + 1
        body = self.files.get(name)
        if body is None or mode in ("404", "403"):
            return self.status(request, 403 if mode == "403" else 404)
        if mode == "500" or (mode == "500-twice" and count <= 2):
            return self.status(request, 500)
        etag = '"v1"' if mode not in ("etag", "etag-every") or count <= 2 else \
            '"v2"' if mode == "etag" else f'"v{count}"'
        if mode == "no-range":
            return self.send(request, 200, body, {"ETag": etag})
        span = parse_range(request.headers.get("Range"), len(body))
        if span is None:
            return self.status(request, 416)
        first, last = span
        part = body[first:last + 1]
        headers = {"ETag": etag, "Content-Range": f"bytes {first}-{last}/{len(body)}"}
        if mode == "no-validators":
            del headers["ETag"]
        if mode == "truncated":
            return self.send(request, 206, part[:len(part) // 2], headers)
        if mode == "reset":
            return self.send(request, 206, part, headers, cut_at=len(part) // 2)
        if mode == "slow":
            return self.send(request, 206, part, headers, trickle=self.slow_seconds)
        return self.send(request, 206, part, headers)

    @staticmethod
    def status(request, code):
        message = f"status {code}\n".encode()
        FaultServer.send(request, code, message, {})

    @staticmethod
    def send(request, code, body, headers, cut_at=None, trickle=None):
        request.send_response(code)
        request.send_header("Content-Length", str(len(body)))
        request.send_header("Accept-Ranges", "bytes")
        for key, value in headers.items():
            request.send_header(key, value)
        request.end_headers()
        try:
            if cut_at is not None:
                request.wfile.write(body[:cut_at])
                request.wfile.flush()
                # A reset, not an orderly close: linger 0 sends RST.
                request.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                request.connection.close()
                request.close_connection = True
                return
            if trickle is not None:
                deadline = time.monotonic() + trickle
                sent = 0
                while sent < len(body) and time.monotonic() < deadline:
                    request.wfile.write(body[sent:sent + 1])
                    request.wfile.flush()
                    sent += 1
                    time.sleep(0.1)
                request.close_connection = True
                return
            request.wfile.write(body)
        except OSError:
            request.close_connection = True


class MotoS3:
    """moto's S3 server on a free loopback port, for AWS_ENDPOINT_URL."""

    def __init__(self):
        self.port = free_port()
        self.url = f"http://{LOOPBACK}:{self.port}"

    def __enter__(self):
        self.process = start_listening([sys.executable, "-m", "moto.server", "-H", LOOPBACK, "-p", str(self.port)],
                                       self.port, seconds=30.0)
        return self

    def __exit__(self, *exc):
        stop(self.process)


def rounds(served):
    """Rounds of requests among a proxy's (arrived, answered, Range) records: a request
    arriving after an answer of its round had left starts a new round."""
    count, first_answer = 0, None
    for arrived, answered, _ in sorted(served):
        if first_answer is None or arrived >= first_answer:
            count, first_answer = count + 1, answered
        else:
            first_answer = min(first_answer, answered)
    return count


class DelayingProxy(BoundedServer):
    """Forwards GETs to `upstream` (an http://127.0.0.1:PORT address) after `delay`
    seconds each, as a distant server would answer: the same status, body and range
    headers. Connections to the upstream are kept per thread. `served` lists (arrived,
    answered, Range) of every request, in time.monotonic() seconds."""

    def __init__(self, upstream, delay=0.02, max_requests=1_000_000, lifetime=3600.0):
        super().__init__(max_requests, lifetime)
        self.upstream = urllib.parse.urlparse(upstream)
        self.delay = delay
        self.local = threading.local()
        self.served = []

    def upstream_connection(self):
        if getattr(self.local, "connection", None) is None:
            self.local.connection = http.client.HTTPConnection(self.upstream.hostname, self.upstream.port, timeout=60)
        return self.local.connection

    def respond(self, request):
        arrived = time.monotonic()
        time.sleep(self.delay)
        headers = {key: request.headers[key] for key in ("Range",) if request.headers.get(key)}
        for attempt in range(2):  # once more on a connection the upstream closed
            connection = self.upstream_connection()
            try:
                connection.request("GET", request.path, headers=headers)
                response = connection.getresponse()
                body = response.read()
                break
            except (http.client.HTTPException, OSError):
                connection.close()
                self.local.connection = None
                if attempt == 1:
                    raise
        request.send_response(response.status)
        for key in ("Content-Range", "ETag", "Last-Modified", "Accept-Ranges", "Content-Type"):
            if response.getheader(key):
                request.send_header(key, response.getheader(key))
        request.send_header("Content-Length", str(len(body)))
        request.end_headers()
        request.wfile.write(body)
        with self.lock:
            self.served.append((arrived, time.monotonic(), headers.get("Range")))
