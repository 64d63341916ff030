"""Ctrl+C press (XTest) to the page's __vlKey call in the console's main
window, through the key hook, the forwarding thread and the webview. Not a
test: prints the figures. Run inside the end-to-end sandbox (own Xvfb):

  tests/e2e/sandbox.sh ../../bench/console_key_latency.py \
      --harness build/tests/operator/console_parts_harness [--presses 300]

The time is taken when the page's report comes back to the UI process, so it
includes one web-process to UI-process message on top of the path itself."""
import argparse
import os
import subprocess
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--harness", required=True)
    ap.add_argument("--presses", type=int, default=300)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    os.environ.update(NO_AT_BRIDGE="1", GTK_A11Y="none")
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--print-address=1"], stdout=subprocess.PIPE, text=True)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    wm = subprocess.Popen(["openbox", "--sm-disable"], stderr=subprocess.DEVNULL)
    time.sleep(1)
    try:
        out = subprocess.run([os.path.abspath(args.harness), "--bench-keys", str(args.presses)],
                             capture_output=True, text=True, timeout=300).stdout
        lines = [l for l in out.splitlines() if l.startswith("bench")]
        print("\n".join(lines) or out[-2000:])
        return 0 if lines and "error" not in lines[0] else 1
    finally:
        wm.kill()
        bus.kill()


if __name__ == "__main__":
    sys.exit(main())
