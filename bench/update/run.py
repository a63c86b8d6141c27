#!/usr/bin/env python3
"""A 200 MiB update download over loopback HTTPS: the facility with its progress events
(bench_update) against `curl -o /dev/null` of the same address, alternately, in one run.

    python3 bench/update/run.py [--build build/dev] [--mib 200] [--runs 5]

Everything it makes (certificate, key pair, payload) lives in a temporary folder; the server is
tests/support/https_server.py on 127.0.0.1. Both clients trust the same certificates:
the system's store and the test server's (the facility loads the store on every connection, as
curl does with that bundle). Prints the best and the median of each, the ratio of the best
throughputs, and the download's peak memory.
"""

import argparse
import base64
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "dev"))
    parser.add_argument("--mib", type=int, default=200)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    bench = os.path.join(args.build, "bench", "update", "bench_update")
    if not os.access(bench, os.X_OK):
        sys.exit(f"{bench} is missing: build the dev preset first")

    with tempfile.TemporaryDirectory(prefix="vorn-update-bench-") as work:
        cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=localhost", "-addext",
                        "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key,
                        "-out", cert], check=True, capture_output=True)
        store = subprocess.run(["curl-config", "--ca"], capture_output=True,
                               text=True).stdout.strip() or "/etc/ssl/certs/ca-certificates.crt"
        bundle = os.path.join(work, "bundle.pem")
        with open(bundle, "w") as out:
            with open(store) as f:
                out.write(f.read())
            with open(cert) as f:
                out.write("\n" + f.read())
        payload = os.path.join(work, "payload.bin")
        with open(payload, "wb") as f:
            for _ in range(args.mib):
                f.write(os.urandom(1 << 20))
        pub, sec = os.path.join(work, "m.pub"), os.path.join(work, "m.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True,
                       capture_output=True)
        sig = os.path.join(work, "payload.minisig")
        subprocess.run(["minisign", "-S", "-s", sec, "-m", payload, "-x", sig], check=True,
                       capture_output=True)
        sig_b64 = os.path.join(work, "sig.b64")
        with open(sig, "rb") as f, open(sig_b64, "w") as out:
            out.write(base64.b64encode(f.read()).decode())
        with open(pub, "rb") as f:
            pub_b64 = base64.b64encode(f.read()).decode()
        routes, log = os.path.join(work, "routes.json"), os.path.join(work, "log.jsonl")
        with open(routes, "w") as f:
            json.dump({"/payload": {"body_file": payload}}, f)

        server = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tests", "support", "https_server.py"),
             cert, key, routes, log], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            port = int(server.stdout.readline())
            url = f"https://localhost:{port}/payload"
            ours, theirs, runs = [], [], []
            for _ in range(args.runs):
                done = subprocess.run([bench, url, cert, sig_b64, pub_b64], check=True,
                                      capture_output=True, text=True)
                run = json.loads(done.stdout)
                runs.append(run)
                ours.append(run["bytes_per_second"])
                curl = subprocess.run(["curl", "-s", "--cacert", bundle, "-o", "/dev/null", "-w",
                                       "%{speed_download}", url], check=True,
                                      capture_output=True, text=True)
                theirs.append(float(curl.stdout))
        finally:
            server.stdin.close()
            server.wait(timeout=10)

    mib = 1 << 20
    best = max(runs, key=lambda r: r["bytes_per_second"])
    print(f"payload: {args.mib} MiB, {args.runs} runs each, alternating")
    print(f"facility + progress events: best {max(ours) / mib:.0f} MiB/s, "
          f"median {statistics.median(ours) / mib:.0f} MiB/s, {best['events']} events, "
          f"last {best['last_event']}")
    print(f"curl -o /dev/null:          best {max(theirs) / mib:.0f} MiB/s, "
          f"median {statistics.median(theirs) / mib:.0f} MiB/s")
    print(f"ratio of the best throughputs: {max(ours) / max(theirs):.2f} "
          f"(medians {statistics.median(ours) / statistics.median(theirs):.2f})")
    print(f"peak memory: {best['peak_rss_kib_before'] / 1024:.0f} MiB before the download, "
          f"{best['peak_rss_kib_after_download'] / 1024:.0f} MiB after it "
          f"({(best['peak_rss_kib_after_download'] - best['peak_rss_kib_before']) / 1024:.0f} MiB "
          f"for {args.mib} MiB of download)")
    print(f"minisign check of the whole download: {best['verify_seconds']:.2f} s, "
          f"verified {best['verified']}")


if __name__ == "__main__":
    main()
