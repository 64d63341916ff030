"""Characters beyond U+FFFF in the customer window's text fields, put there as
a person does: copied to the clipboard (xclip) and pasted with Ctrl+V into the
real window. Two cases (--case):

  password  a permanent-access password set in "Ayarla" is stored as exactly
            those bytes: an operator who gives it is admitted without asking;
  request   a support request's "Firma" reaches the server unchanged.

The desktop, stand-in server and agent are window_e2e.py's. Run through
sandbox.sh (loopback only)."""
import hashlib
import json
import os
import signal
import subprocess
import sys
import time

import window_e2e
from window_e2e import Test, log, until

PASSWORD = "Gizli😀Parola"
COMPANY = "Firma 😀 𝔸𝔹 🇹🇷 \U0010FFFD"

# Where the screens put things (window coordinates, 440 x 700).
FIRMA = (127, 292)
DESTEK_ISTE = (220, 472)
AYARLA = (167, 561)
# The settings screen with a permanent-access password already stored.
NEW_PASSWORD = (220, 356)
PASSWORD_AGAIN = (220, 409)
KAYDET = (85, 633)
GERI = (40, 98)


def identity():
    path = os.path.join(os.environ["HOME"], "Library", "Application Support", "Velmar", "agent.json")
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def stored_as(ident, candidates):
    """Which of the candidate passwords the stored PBKDF2 is of, if any."""
    salt = bytes.fromhex(ident["access_salt"])
    for text in candidates:
        if hashlib.pbkdf2_hmac("sha256", text.encode(), salt, 120000, 32).hex() == ident["access_hash"]:
            return text
    return None


class TextTest(Test):
    def paste(self, at, text):
        """Clicks the field at `at` and pastes `text` into it."""
        # xclip owns the clipboard for two reads, ours and the window's, and
        # ends after the second: then the window holds the text.
        owner = subprocess.Popen(["xclip", "-quiet", "-loops", "2", "-selection", "clipboard"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.procs.append(owner)
        owner.stdin.write(text.encode())
        owner.stdin.close()
        until("text on the clipboard", lambda: self.clipboard() == text, 5)
        self.click(*at)
        # Held as a person holds it: this toolkit version loses a key that is
        # pressed and released before its next frame.
        subprocess.run(["xdotool", "windowactivate", "--sync", self.win, "keydown", "ctrl+v"],
                       check=True)
        time.sleep(0.15)
        subprocess.run(["xdotool", "keyup", "ctrl+v"], check=True)
        try:
            owner.wait(5)
        except subprocess.TimeoutExpired:
            self.shot("wide-no-paste")
            raise AssertionError("the window did not read the clipboard on Ctrl+V")

    def password(self, agent_id, port):
        before = identity()["access_hash"]
        self.click(*AYARLA)
        self.paste(NEW_PASSWORD, PASSWORD)
        self.paste(PASSWORD_AGAIN, PASSWORD)
        self.shot("wide-password")
        self.click(*KAYDET)
        ident = until("new password stored", lambda: identity()["access_hash"] != before
                      and identity(), 10)
        stored = stored_as(ident, [PASSWORD, PASSWORD.replace("😀", "\ufffd")])
        log("stored password is PBKDF2 of", repr(stored))
        self.click(*GERI)

        # An operator who gives exactly those characters is admitted.
        self.start_operator(port)
        before = len(self.to_agent("connect"))
        self.operator.send({"t": "connect", "id": agent_id, "password": PASSWORD})
        until("connect relayed", lambda: len(self.to_agent("connect")) > before, 10)
        sid = self.to_agent("connect")[-1]["sid"]
        until("admitted", lambda: self.agent_says("reject", sid) or [
            s for s in self.page("state") if s.get("sid") == sid and s["state"] == "connected"], 30)
        assert not self.agent_says("reject", sid), \
            f"operator refused: {self.agent_says('reject', sid)[0][1]}; stored: {stored!r}"
        assert stored == PASSWORD, f"stored password is PBKDF2 of {stored!r}, not of {PASSWORD!r}"
        assert not self.agent_says("ask", sid), "agent asked though the permanent password was given"
        self.operator.send({"t": "hangup"})
        until("session over", lambda: self.agent_says("bye", sid), 15)

    def request(self):
        self.paste(FIRMA, COMPANY)
        self.shot("wide-request")
        self.click(*DESTEK_ISTE)
        _, msg = until("support request", lambda: self.agent_says("request")
                       and self.agent_says("request")[-1], 10)
        assert msg.get("company") == COMPANY, \
            f"company arrived as {msg.get('company')!r}, typed {COMPANY!r}"

    def run(self):
        agent, agent_id, port = self.start_agent()
        if self.args.case == "password":
            self.password(agent_id, port)
        else:
            self.request()
        os.killpg(agent.pid, signal.SIGTERM)
        assert agent.wait(10) == 0, f"agent exit status {agent.returncode}"
        log("PASS")


if __name__ == "__main__":
    sys.exit(window_e2e.main(TextTest, lambda ap: ap.add_argument(
        "--case", choices=["password", "request"], required=True)))
