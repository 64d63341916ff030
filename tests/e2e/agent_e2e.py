"""The whole agent against the stand-in signaling server and its operator page
in headless Chromium: registration, admission with the permanent-access
password (no question asked), decoded screen colours, and the end of a session
on the operator's hang-up ("bye") or, with no "bye" from the stand-in, on the
operator's browser closing or being killed, after which the agent is ready
again for the next connection."""
import argparse
import subprocess

import agent_harness as h
from agent_harness import AgentRun, agent_log

h.TAG = "[agent-e2e]"


async def scenario(test):
    args = test.args
    h.write_identity()
    subprocess.run(["xsetroot", "-solid", "#ff0000"], check=True)
    port = await test.start_server(operator_bye=args.ending == "bye")
    url = f"http://127.0.0.1:{port}/"
    agent_id = await test.start_agent(port)
    register = test.from_agent("register")[0]
    assert register.get("id") is None, register
    await test.until("registration logged",
                     lambda: f"Sunucuya kaydoldu: ID {agent_id}" in agent_log(), 5)

    await test.start_operator(url)
    if args.ending == "bye":
        # A wrong password is refused and nothing is asked.
        test.tell_operator({"t": "connect", "id": agent_id, "password": "yanlış"})
        await test.until("wrong password refused",
                         lambda: [m for m in test.from_agent("reject") if m.get("reason") == "bad_password"], 10)
        assert not test.from_agent("ask"), test.from_agent("ask")

    sid = await test.connect(agent_id, "red")
    # The offer names the media stream, so the page shows event.streams[0].
    await test.until("stream id on the page", lambda: test.page["attrs"].get("stream"), 5)
    assert test.page["attrs"]["stream"] == "screen", test.page["attrs"]
    subprocess.run(["xsetroot", "-solid", "#0000ff"], check=True)
    await test.until("blue screen decoded", test.saw_colour(sid, "blue"), 20)

    if args.ending == "bye":
        test.tell_operator({"t": "hangup"})
        await test.until("operator's bye relayed", lambda: test.to_agent("bye", sid), 10)
        await test.ended(sid, 10, relayed_bye=True)
    else:
        # No bye reaches the agent: it must see the operator gone on its own.
        if args.ending == "close":
            test.tell_operator({"t": "close"})
        else:
            test.kill_operator()
        await test.ended(sid, 12, relayed_bye=False)
        await test.start_operator(url)

    # Ready again: the next connection with the permanent password is admitted.
    subprocess.run(["xsetroot", "-solid", "#00ff00"], check=True)
    second = await test.connect(agent_id, "green")
    assert second != sid
    test.tell_operator({"t": "hangup"})
    await test.ended(second, 10, relayed_bye=True)
    await test.stop_agent()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--agent", required=True)
    ap.add_argument("--ending", choices=["bye", "close", "vanish"], required=True)
    ap.add_argument("--work", required=True)
    test = AgentRun(ap.parse_args())
    h.run(test, lambda: scenario(test))


main()
