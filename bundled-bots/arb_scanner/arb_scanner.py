"""Cross-Exchange Arb Scanner: BTC's price on six exchanges and the spread between them.

Settings come from the environment (the Bot Lab form):
  SPREAD_ALERT_PCT  alert when (priciest - cheapest) / cheapest reaches this many percent (default 0.15)
  POLL_SECONDS      seconds between polls (default 15)
  TELEGRAM_BOT_TOKEN, TELEGRAM_CHAT_ID  optional: also send each alert to Telegram
"""
import json
import os
import sys
import time
import urllib.parse
import urllib.request

TELEGRAM_API = "https://api.telegram.org"

# Each venue: its public ticker URL and how to read the last price from the answer.
VENUES = {
    "Binance": ("https://api.binance.com/api/v3/ticker/price?symbol=BTCUSDT", lambda j: j["price"]),
    "Coinbase": ("https://api.coinbase.com/v2/prices/BTC-USD/spot", lambda j: j["data"]["amount"]),
    "Kraken": ("https://api.kraken.com/0/public/Ticker?pair=XBTUSD", lambda j: next(iter(j["result"].values()))["c"][0]),
    "Bitstamp": ("https://www.bitstamp.net/api/v2/ticker/btcusd/", lambda j: j["last"]),
    "OKX": ("https://www.okx.com/api/v5/market/ticker?instId=BTC-USDT", lambda j: j["data"][0]["last"]),
    "Gemini": ("https://api.gemini.com/v1/pubticker/btcusd", lambda j: j["last"]),
}


def number_setting(name, default):
    try:
        return float(os.environ.get(name, default))
    except ValueError:
        print(f"{name} is not a number; using {default}", file=sys.stderr, flush=True)
        return float(default)


def price(url, read):
    req = urllib.request.Request(url, headers={"User-Agent": "vorlan-arb-scanner"})
    with urllib.request.urlopen(req, timeout=10) as resp:
        return float(read(json.load(resp)))


def send_telegram(token, chat_id, text):
    body = urllib.parse.urlencode({"chat_id": chat_id, "text": text}).encode()
    try:
        urllib.request.urlopen(f"{TELEGRAM_API}/bot{token}/sendMessage", data=body, timeout=10).close()
    except OSError as e:
        print(f"telegram send failed: {e}", file=sys.stderr, flush=True)


def main():
    threshold = number_setting("SPREAD_ALERT_PCT", "0.15")
    interval = max(1.0, number_setting("POLL_SECONDS", "15"))
    token = os.environ.get("TELEGRAM_BOT_TOKEN", "").strip()
    chat_id = os.environ.get("TELEGRAM_CHAT_ID", "").strip()
    print(f"scanning {len(VENUES)} venues every {interval:g}s, alert at {threshold:g}% spread", flush=True)
    while True:
        prices = {}
        for venue, (url, read) in VENUES.items():
            try:
                prices[venue] = price(url, read)
            except (OSError, ValueError, KeyError, IndexError, TypeError, StopIteration) as e:
                print(f"{venue}: {e}", file=sys.stderr, flush=True)
        if len(prices) >= 2:
            low = min(prices, key=prices.get)
            high = max(prices, key=prices.get)
            spread = (prices[high] - prices[low]) / prices[low] * 100
            line = f"spread {spread:.3f}% | cheapest {low} {prices[low]:,.2f} | priciest {high} {prices[high]:,.2f}"
            if spread >= threshold:
                text = f"ALERT: {line}"
                print(text, flush=True)
                if token and chat_id:
                    send_telegram(token, chat_id, text)
            else:
                print(line, flush=True)
        time.sleep(interval)


if __name__ == "__main__":
    main()
