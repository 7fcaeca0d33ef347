"""The outside services the page reads through the back end's http_fetch, faked over HTTPS on
127.0.0.1 under their real host names: a test CA made at start signs one certificate for every host
of the proxy's list, and the proxy's connect-to map sends each of those hosts to this one server,
which answers by the Host header as the real services answer (CoinGecko and CoinPaprika for the
Markets view, the six perpetual venues and OKX's positioning for the Derivatives view, OKX's
one-minute candles for the market-hours capture)."""
import datetime
import http.server
import json
import pathlib
import re
import shutil
import ssl
import subprocess
import threading
import time
import urllib.parse

ROOT = pathlib.Path(__file__).resolve().parents[2]
MARKET_FIXTURES = ROOT / "web" / "src" / "features" / "markets" / "fixtures"

# The captured BTC figures of a session: every open at OPEN_PRICE, every lunch break and close at CLOSE_PRICE.
OPEN_PRICE = "61234.5"
CLOSE_PRICE = "61890.2"


def proxy_hosts():
    """The proxy's allow-list, read from the back end's header so the map covers every host."""
    text = (ROOT / "src" / "commands" / "net_proxy.h").read_text()
    block = re.search(r"kProxyAllowedHosts = \{(.*?)\};", text, re.S)
    hosts = re.findall(r'"([a-z0-9.-]+)"', block.group(1)) if block else []
    if not hosts:
        raise RuntimeError("no allowed hosts found in net_proxy.h")
    return hosts


def make_certificates(folder, hosts):
    """A CA and a server certificate it signed for the hosts; returns (ca, cert, key) paths.
    With the cryptography module when it is there, else with the openssl command."""
    folder.mkdir(parents=True, exist_ok=True)
    ca, cert, key = folder / "ca.pem", folder / "server.pem", folder / "server.key"
    try:
        from cryptography import x509
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import ec
        from cryptography.x509.oid import NameOID
    except ImportError:
        _openssl_certificates(folder, hosts, ca, cert, key)
        return ca, cert, key

    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key, server_key = ec.generate_private_key(ec.SECP256R1()), ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Vorlan smoke test CA")])
    ca_cert = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name)
               .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(now - datetime.timedelta(hours=1)).not_valid_after(now + datetime.timedelta(days=1))
               .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
               .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                                            data_encipherment=False, key_agreement=False, key_cert_sign=True,
                                            crl_sign=True, encipher_only=False, decipher_only=False), critical=True)
               .add_extension(x509.SubjectKeyIdentifier.from_public_key(ca_key.public_key()), critical=False)
               .sign(ca_key, hashes.SHA256()))
    server_cert = (x509.CertificateBuilder()
                   .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, hosts[0])]))
                   .issuer_name(ca_name).public_key(server_key.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(hours=1)).not_valid_after(now + datetime.timedelta(days=1))
                   .add_extension(x509.SubjectAlternativeName([x509.DNSName(h) for h in hosts]), critical=False)
                   .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
                   .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
                   .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()),
                                  critical=False)
                   .sign(ca_key, hashes.SHA256()))
    ca.write_bytes(ca_cert.public_bytes(serialization.Encoding.PEM))
    cert.write_bytes(server_cert.public_bytes(serialization.Encoding.PEM))
    key.write_bytes(server_key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                             serialization.NoEncryption()))
    return ca, cert, key


def _openssl_certificates(folder, hosts, ca, cert, key):
    openssl = shutil.which("openssl")
    if not openssl:
        raise RuntimeError("neither the cryptography module nor the openssl command is there")
    ca_key, csr, ext = folder / "ca.key", folder / "server.csr", folder / "server.ext"

    def run(*args):
        subprocess.run([openssl, *args], check=True, capture_output=True)

    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
        "-subj", "/CN=Vorlan smoke test CA", "-keyout", str(ca_key), "-out", str(ca),
        "-addext", "basicConstraints=critical,CA:TRUE,pathlen:0", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", f"/CN={hosts[0]}",
        "-keyout", str(key), "-out", str(csr))
    ext.write_text("basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName="
                   + ",".join(f"DNS:{h}" for h in hosts) + "\n")
    run("x509", "-req", "-in", str(csr), "-CA", str(ca), "-CAkey", str(ca_key), "-CAcreateserial", "-days", "1",
        "-extfile", str(ext), "-out", str(cert))


def _fixture(name):
    return json.loads((MARKET_FIXTURES / name).read_text())


def _hour_ms():
    return int(time.time()) // 3600 * 3600 * 1000


# ---- answers, shaped as each service sends them ----

def okx_funding(inst):
    if inst != "BTC-USDT-SWAP":
        return 200, {"code": "51001", "msg": f"Instrument ID {inst} does not exist", "data": []}
    hour = _hour_ms()
    return 200, {"code": "0", "msg": "", "data": [{
        "instType": "SWAP", "instId": inst, "fundingRate": "0.00005", "nextFundingRate": "",
        "fundingTime": str(hour), "nextFundingTime": str(hour + 28_800_000), "method": "current_period"}]}


def okx_open_interest(inst):
    if inst != "BTC-USDT-SWAP":
        return 200, {"code": "51001", "msg": f"Instrument ID {inst} does not exist", "data": []}
    return 200, {"code": "0", "msg": "", "data": [{
        "instType": "SWAP", "instId": inst, "oi": "25000000", "oiCcy": "25000", "oiUsd": "2500000000",
        "ts": str(_hour_ms())}]}


def okx_rubik(path, query):
    if query.get("ccy") != "BTC":
        return 200, {"code": "0", "msg": "", "data": []}
    hour = _hour_ms()
    if path.endswith("/long-short-account-ratio"):
        rows = [[str(hour - i * 3_600_000), "1.5" if i == 0 else "1.2"] for i in range(30)]
    elif path.endswith("/open-interest-volume"):
        day = hour // 86_400_000 * 86_400_000
        rows = [[str(day - i * 86_400_000), "2500000000" if i == 0 else "2000000000", "9000000000"] for i in range(10)]
    else:
        rows = [[str(hour - i * 3_600_000), "100", "300"] for i in range(24)]
    return 200, {"code": "0", "msg": "", "data": rows}


def okx_minute_candle(query):
    """The one-minute candle that ends where "after" says (OKX rows are newest first, all texts)."""
    try:
        after = int(query.get("after", ""))
    except ValueError:
        return 400, {"code": "51000", "msg": "Parameter after error", "data": []}
    start = after - 60_000
    if query.get("instId") != "BTC-USDT" or query.get("bar") != "1m" or start % 60_000:
        return 200, {"code": "0", "msg": "", "data": []}
    return 200, {"code": "0", "msg": "", "data": [[
        str(start), OPEN_PRICE, "61990.0", "61100.0", CLOSE_PRICE, "12.5", "765000.1", "765000.1", "1"]]}


def hyperliquid_info(body):
    try:
        kind = json.loads(body or "null").get("type")
    except (ValueError, AttributeError):
        kind = None
    if kind != "metaAndAssetCtxs":
        return 422, "Failed to deserialize the JSON body into the target type"
    return 200, [
        {"universe": [{"name": "BTC", "szDecimals": 5, "maxLeverage": 40},
                      {"name": "kPEPE", "szDecimals": 0, "maxLeverage": 10}]},
        [{"funding": "0.0000125", "openInterest": "1000", "markPx": "90000", "oraclePx": "90010",
          "prevDayPx": "89000", "dayNtlVlm": "1000000000"},
         {"funding": "-0.00001", "openInterest": "5e9", "markPx": "0.0000091", "oraclePx": "0.0000091",
          "prevDayPx": "0.0000090", "dayNtlVlm": "1000"}]]


BITGET_TICKERS = {"code": "00000", "msg": "success", "requestTime": 0, "data": [
    {"symbol": "BTCUSDT", "lastPr": "90000", "markPrice": "90001", "fundingRate": "0.0002", "holdingAmount": "10000"}]}
KUCOIN_CONTRACTS = {"code": "200000", "data": [
    {"symbol": "XBTUSDTM", "multiplier": 0.001, "markPrice": 90000, "openInterest": "1000000",
     "fundingFeeRate": 0.0001, "fundingRateGranularity": 28800000}]}
GATE_CONTRACTS = [
    {"name": "BTC_USDT", "funding_rate": "0.0003", "funding_interval": 28800, "position_size": 100000,
     "quanto_multiplier": "0.0001", "mark_price": "90000"},
    {"name": "ETH_USDT", "funding_rate": "0.0001", "funding_interval": 28800, "position_size": 1000,
     "quanto_multiplier": "0.01", "mark_price": "3000"}]
DYDX_MARKETS = {"markets": {"BTC-USD": {"ticker": "BTC-USD", "status": "ACTIVE", "nextFundingRate": "0.00001",
                                        "openInterest": "100", "oraclePrice": "90000"}}}


class FakeFetch:
    """One HTTPS server on 127.0.0.1 for every host of the proxy's list; `requests` holds
    (host, method, path with query, body) of each request in arrival order."""

    def __init__(self, folder):
        self.hosts = proxy_hosts()
        self.ca, cert, key = make_certificates(folder, self.hosts)
        self.requests = []
        self._lock = threading.Lock()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def handle_one(self, method):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode(errors="replace") if length else ""
                host = (self.headers.get("Host") or "").split(":")[0]
                with fake._lock:
                    fake.requests.append((host, method, self.path, body))
                status, answer = fake.answer(host, method, self.path, body)
                data = (answer if isinstance(answer, str) else json.dumps(answer)).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json; charset=utf-8"
                                 if not isinstance(answer, str) else "text/plain; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                self.handle_one("GET")

            def do_POST(self):
                self.handle_one("POST")

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def finish_request(self, request, client_address):
                # The handshake in the connection's own thread: a slow client holds no other up.
                try:
                    request = context.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError):
                    return
                super().finish_request(request, client_address)

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def connect_to(self):
        """The proxy's connect-to map: every listed host's HTTPS port to this server."""
        return {f"{host}:443": f"127.0.0.1:{self.port}" for host in self.hosts}

    def asked(self, host, path_prefix, method="GET"):
        with self._lock:
            return [r for r in self.requests if r[0] == host and r[1] == method and r[2].startswith(path_prefix)]

    def answer(self, host, method, target, body):
        url = urllib.parse.urlsplit(target)
        path, query = url.path, dict(urllib.parse.parse_qsl(url.query))
        if method == "GET" and host == "api.coingecko.com":
            files = {"/api/v3/coins/markets": "coingecko-markets.json", "/api/v3/global": "coingecko-global.json",
                     "/api/v3/search/trending": "coingecko-trending.json",
                     "/api/v3/coins/categories": "coingecko-categories.json"}
            if path in files:
                return 200, _fixture(files[path])
        elif method == "GET" and host == "api.coinpaprika.com":
            files = {"/v1/tickers": "coinpaprika-tickers.json", "/v1/global": "coinpaprika-global.json"}
            if path in files:
                return 200, _fixture(files[path])
        elif method == "GET" and host == "www.okx.com":
            if path == "/api/v5/public/funding-rate":
                return okx_funding(query.get("instId"))
            if path == "/api/v5/public/open-interest":
                return okx_open_interest(query.get("instId"))
            if path.startswith("/api/v5/rubik/stat/"):
                return okx_rubik(path, query)
            if path in ("/api/v5/market/candles", "/api/v5/market/history-candles"):
                return okx_minute_candle(query)
        elif method == "POST" and host == "api.hyperliquid.xyz" and path == "/info":
            return hyperliquid_info(body)
        elif method == "GET" and host == "api.bitget.com" and path == "/api/v2/mix/market/tickers":
            if query.get("productType") == "USDT-FUTURES":
                return 200, BITGET_TICKERS
            return 400, {"code": "40034", "msg": "Parameter productType error", "data": None}
        elif method == "GET" and host == "api-futures.kucoin.com" and path == "/api/v1/contracts/active":
            return 200, KUCOIN_CONTRACTS
        elif method == "GET" and host == "api.gateio.ws" and path == "/api/v4/futures/usdt/contracts":
            return 200, GATE_CONTRACTS
        elif method == "GET" and host == "indexer.dydx.trade" and path == "/v4/perpetualMarkets":
            return 200, DYDX_MARKETS
        return 404, {"error": "not found"}

    def close(self):
        self.server.shutdown()
        self.server.server_close()
