"""BTC Whale Watcher: polls the public mempool for large unconfirmed transactions.

Settings come from the environment (the Bot Lab form):
  WHALE_BTC_THRESHOLD  alert at or above this many BTC (default 10)
  TELEGRAM_BOT_TOKEN, TELEGRAM_CHAT_ID  optional: also send each alert to Telegram
"""
import json
import os
import sys
import time
import urllib.parse
import urllib.request

MEMPOOL_RECENT_URL = "https://mempool.space/api/mempool/recent"
TELEGRAM_API = "https://api.telegram.org"
POLL_SECONDS = 15
SEEN_LIMIT = 5000


def get_json(url):
    req = urllib.request.Request(url, headers={"User-Agent": "vorlan-whale-watcher"})
    with urllib.request.urlopen(req, timeout=15) as resp:
        return json.load(resp)


def send_telegram(token, chat_id, text):
    body = urllib.parse.urlencode({"chat_id": chat_id, "text": text}).encode()
    try:
        urllib.request.urlopen(f"{TELEGRAM_API}/bot{token}/sendMessage", data=body, timeout=10).close()
    except OSError as e:
        print(f"telegram send failed: {e}", file=sys.stderr, flush=True)


def main():
    try:
        threshold = float(os.environ.get("WHALE_BTC_THRESHOLD", "10"))
    except ValueError:
        print("WHALE_BTC_THRESHOLD is not a number; using 10", file=sys.stderr, flush=True)
        threshold = 10.0
    token = os.environ.get("TELEGRAM_BOT_TOKEN", "").strip()
    chat_id = os.environ.get("TELEGRAM_CHAT_ID", "").strip()
    print(f"watching the mempool for transactions of {threshold:g} BTC or more", flush=True)
    seen = []
    while True:
        try:
            for tx in get_json(MEMPOOL_RECENT_URL):
                txid, btc = tx.get("txid"), tx.get("value", 0) / 1e8
                if not txid or txid in seen or btc < threshold:
                    continue
                seen.append(txid)
                del seen[:-SEEN_LIMIT]
                text = f"ALERT: whale transaction {btc:,.2f} BTC https://mempool.space/tx/{txid}"
                print(text, flush=True)
                if token and chat_id:
                    send_telegram(token, chat_id, text)
        except (OSError, ValueError) as e:
            print(f"mempool poll failed: {e}", file=sys.stderr, flush=True)
        time.sleep(POLL_SECONDS)


if __name__ == "__main__":
    main()
