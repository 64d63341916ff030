#!/usr/bin/python3
"""Benchmark (not a test) of the customer window: the agent's CPU use over 10 s
while nothing happens, with the window shown and hidden to the tray host, and
the time from a "connect" that needs asking to the request screen on the
display. Reuses the window end-to-end driver's desktop. Run as
    /usr/bin/python3 bench/window_idle.py --agent build/velmar --work DIR
(needs tests/e2e/node_modules for the operator's browser)."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import window_e2e as e2e  # noqa: E402


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def idle(pid, seconds=10):
    t0 = cpu_ticks(pid)
    time.sleep(seconds)
    return (cpu_ticks(pid) - t0) / os.sysconf("SC_CLK_TCK") / seconds * 100


def connect_reached_agent(test):
    """When the stand-in handed the "connect" to the agent (its output line)."""
    return max(at for at, line in test.server.lines
               if line.startswith("AGENT-OUT ") and '"t":"connect"' in line)


class Bench(e2e.Test):
    def request_shown(self):
        """The request card's orange top border (the main screen has a grey
        card edge there): one pixel, so the probe itself stays quick."""
        raw = subprocess.run(["import", "-window", self.win, "-crop", "1x1+220+92", "+repage",
                              "-depth", "8", "rgb:-"], capture_output=True).stdout
        return tuple(raw[:3]) == e2e.ORANGE

    def run(self):
        agent, agent_id, port = self.start_agent()
        time.sleep(2)
        print(f"idle, window shown: {idle(agent.pid):.2f} % of one core", flush=True)
        password = self.copy_password()
        self.start_operator(port)
        asked, sid = self.ask(agent_id, password)
        e2e.until("request on screen", self.request_shown, 5, step=0.0)
        seen = time.monotonic()
        t0 = connect_reached_agent(self)
        print(f"connect -> request on the display (shown): {(seen - t0) * 1000:.0f} ms "
              f"(ask back at the server after {(asked - t0) * 1000:.0f} ms)", flush=True)
        x0, y0, x1, y1 = self.orange_button(self.shot("bench-request"))
        self.click(e2e.W - (x0 + x1) // 2, (y0 + y1) // 2)
        time.sleep(1)
        subprocess.run(["xdotool", "windowactivate", "--sync", self.win, "key", "alt+F4"], check=True)
        e2e.until("hidden", lambda: not self.viewable(), 5)
        time.sleep(1)
        print(f"idle, hidden to the tray: {idle(agent.pid):.2f} % of one core", flush=True)
        asked, sid = self.ask(agent_id, password)
        e2e.until("window back", self.viewable, 5, step=0.005)
        e2e.until("request on screen", self.request_shown, 5, step=0.0)
        seen = time.monotonic()
        t0 = connect_reached_agent(self)
        print(f"connect -> request on the display (hidden): {(seen - t0) * 1000:.0f} ms "
              f"(ask back at the server after {(asked - t0) * 1000:.0f} ms)", flush=True)


if __name__ == "__main__":
    sys.exit(e2e.main(Bench))
