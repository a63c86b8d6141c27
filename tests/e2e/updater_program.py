"""Builds the program for the end-to-end update test: the development build's settings, except
that its service host is the test's HTTPS server on localhost, its release key is a minisign key
pair made here (once per build folder), and its updater also trusts the certificate file that
the test writes at run time.

    updater_program.py SOURCE_DIR BUILD_DIR PORT

Gives BUILD_DIR/keys/key.sec (the signing key), BUILD_DIR/keys/server-cert.pem (where the test
puts its server's certificate) and BUILD_DIR/program/src/vorn-ai-desktop.
"""

import base64
import os
import subprocess
import sys


def main():
    source, build, port = sys.argv[1], sys.argv[2], sys.argv[3]
    keys = os.path.join(build, "keys")
    os.makedirs(keys, exist_ok=True)
    public, secret = os.path.join(keys, "key.pub"), os.path.join(keys, "key.sec")
    if not (os.path.exists(public) and os.path.exists(secret)):
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", public, "-s", secret], check=True,
                       stdout=subprocess.DEVNULL)
    with open(public, "rb") as f:
        pubkey = base64.b64encode(f.read()).decode()
    program = os.path.join(build, "program")
    subprocess.run(["cmake", "-S", source, "-B", program, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DVORN_WERROR=ON",
                    "-DBUILD_TESTING=OFF", "-DVORN_BENCH=OFF",
                    "-DVORN_DEV_URL=http://localhost:3000/",
                    f"-DVORN_SERVICE_HOST=localhost:{port}",
                    f"-DVORN_UPDATER_PUBKEY={pubkey}",
                    f"-DVORN_UPDATER_TEST_CA={os.path.join(keys, 'server-cert.pem')}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", program, "--target", "vorn-ai-desktop"], check=True)


if __name__ == "__main__":
    main()
