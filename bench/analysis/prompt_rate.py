#!/usr/bin/python3
"""Prompt-processing and generation rates of llama-server on this CPU for a model of the shape of
the catalogue's language model, and the request time-out they imply for a full 45,000-character part.

Writes a random-weight dense 4B Q4_K_M-like GGUF (make_model.py) into a temporary folder, starts
llama-server on it with the application's own arguments (on a loopback port instead of the application's
socket) and LLAMA_ARG_THREADS threads (default 8),
sends one long completion request of about PROMPT_TOKENS tokens (default 15000), reads the server's own
timings from the reply and deletes the model.

usage: prompt_rate.py LLAMA_PREFIX [PROMPT_TOKENS]
"""
import json
import re
import urllib.error
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

PREFIX = sys.argv[1]
TARGET = int(sys.argv[2]) if len(sys.argv) > 2 else 15000
THREADS = os.environ.get("LLAMA_ARG_THREADS", "8")
KEY = "bench-key"
CHAT_WAIT = 1800  # the chat request wait of application/analysis/LocalModel.cpp
PART_TOKENS = (12000, 15000)  # a 45,000-character part with the real model's vocabulary
MAX_TOKENS = 2000  # the application's max_tokens

PHRASES = [
    "Давай обсудим план на неделю и отчёт по проекту, там ещё остались вопросы по срокам.",
    "Я завтра пришлю тебе таблицу с расходами, посмотри, пожалуйста, до обеда.",
    "Слушай, а поставщик так и не ответил про доставку серверов, надо ему позвонить.",
    "Хорошо, тогда созвонимся в понедельник и всё проверим вместе, договорились.",
    "Мне кажется, с дизайном лучше подождать, пока заказчик не утвердит тексты.",
]


def request(port, path, body=None, timeout=3600):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path),
                                 data=None if body is None else json.dumps(body).encode(),
                                 headers={"Authorization": "Bearer " + KEY, "Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as reply:
        return json.loads(reply.read())


def logged_timings(log):
    """The server's own timings of its last request, from its log (a random model's text can make
    the server refuse to return the answer, after it has timed it)."""
    text = open(log, errors="replace").read()
    prompt = re.findall(r"prompt eval time =\s*([\d.]+) ms /\s*(\d+) tokens", text)
    gen = re.findall(r"\|\s+eval time =\s*([\d.]+) ms /\s*(\d+) tokens", text)
    if not prompt or not gen:
        raise SystemExit("no timings in the server log:\n" + text[-3000:])
    (pms, pn), (gms, gn) = prompt[-1], gen[-1]
    return {"prompt_n": int(pn), "prompt_ms": float(pms), "prompt_per_second": int(pn) / float(pms) * 1000,
            "predicted_n": int(gn), "predicted_per_second": int(gn) / float(gms) * 1000}


def complete(port, text, max_tokens, log):
    """One raw completion (the chat endpoint would refuse a random model's text as an answer)."""
    prompt = ("<|im_start|>system\nТы помощник, который разбирает расшифровки звонков.<|im_end|>\n"
              "<|im_start|>user\nРасшифровка:\n\n" + text + "\n\n---\nПодведи итоги.<|im_end|>\n"
              "<|im_start|>assistant\n")
    body = {"prompt": prompt, "temperature": 0.2, "seed": 1, "n_predict": max_tokens, "cache_prompt": False,
            "ignore_eos": True}
    started = time.monotonic()
    try:
        timings = request(port, "/completion", body)["timings"]
    except urllib.error.HTTPError:
        timings = logged_timings(log)
    return timings, time.monotonic() - started


def main():
    work = tempfile.mkdtemp(prefix="zelmor-prompt-rate-", dir="/tmp")
    log = os.path.join(work, "server.log")
    server = None
    try:
        model = os.path.join(work, "dense4b.gguf")
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.run([sys.executable, os.path.join(here, "make_model.py"), os.path.join(PREFIX, "share"), model],
                       check=True)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        env = dict(os.environ, LLAMA_API_KEY=KEY, LLAMA_ARG_THREADS=THREADS)
        server = subprocess.Popen([os.path.join(PREFIX, "bin", "llama-server"), "-m", model, "-c", "24576",
                                   "--host", "127.0.0.1", "--port", str(port), "-np", "1", "--no-webui",
                                   "--reasoning", "off"], env=env, stdout=subprocess.DEVNULL,
                                  stderr=open(log, "w"))
        for _ in range(600):
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/health" % port, timeout=5) as r:
                    if r.status == 200:
                        break
            except OSError:
                pass
            if server.poll() is not None:
                raise SystemExit("llama-server exited:\n" + open(log, errors="replace").read()[-3000:])
            time.sleep(0.5)

        # A text of about TARGET tokens in this vocabulary.
        sample = " ".join(PHRASES)
        per_char = len(request(port, "/tokenize", {"content": sample})["tokens"]) / len(sample)
        text = (sample + " ") * (int(TARGET / per_char) // (len(sample) + 1) + 1)
        text = text[: int(TARGET / per_char)]

        complete(port, sample, 8, log)  # warm-up: weights paged in, threads up
        short, _ = complete(port, text[: len(text) // 8], 16, log)
        long, wall = complete(port, text, 64, log)
        pp = long["prompt_per_second"]
        tg = long["predicted_per_second"]
        print("llama-server, dense 4B Q4_K_M-like random weights, %s threads, %s" %
              (THREADS, open("/proc/cpuinfo").read().split("model name")[1].split("\n")[0].strip(": \t")))
        print("prompt %d tokens: %.1f tokens/s (%.1f s); a prompt of %d tokens: %.1f tokens/s" %
              (long["prompt_n"], pp, long["prompt_ms"] / 1000, short["prompt_n"], short["prompt_per_second"]))
        print("generation after the long prompt: %.2f tokens/s (%d tokens); request wall %.1f s" %
              (tg, long["predicted_n"], wall))
        for n in PART_TOKENS:
            typical = n / pp + 300 / tg
            worst = n / pp + MAX_TOKENS / tg
            print("a part of %d tokens: prompt %.0f s, + 300 answer tokens %.0f s, + %d answer tokens %.0f s "
                  "(chat wait %d s: %s)" % (n, n / pp, typical, MAX_TOKENS, worst, CHAT_WAIT,
                                           "fits" if worst <= CHAT_WAIT else
                                           ("fits for a typical answer only" if typical <= CHAT_WAIT else "too short")))
    except urllib.error.HTTPError as e:
        raise SystemExit("llama-server answered %d: %s\n%s" % (e.code, e.read()[:2000].decode(errors="replace"),
                         open(log, errors="replace").read()[-3000:]))
    finally:
        if server is not None:
            server.terminate()
            try:
                server.wait(10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
