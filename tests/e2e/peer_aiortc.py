"""Operator peer on aiortc, driven by JSON lines on stdin; reports on stdout.

In:  {"t":"offer","sdp"}, {"t":"ice","candidate":{...}}, {"t":"pli"}, {"t":"fir"},
     {"t":"send","label","text"}, {"t":"send","label","nested":N} (a text of
     "[" x N then "]" x N, sent whatever the agent's max-message-size says)
Out: {"t":"answer","sdp"}, {"t":"state","state"}, {"t":"channel","label"},
     {"t":"frame","rgb":[r,g,b]}, {"t":"idr","n"},
     {"t":"message","label","text"} or {"t":"message","label","bytes":N} for
     what arrives on a data channel, {"t":"sent","what":"send","label"} once
     a sent message has left the send buffer
"""
import asyncio
import json
import struct
import sys

import aioice.ice

# aioice leaves out 127.0.0.1; the test namespace has nothing else.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

from aiortc import RTCPeerConnection, RTCSessionDescription  # noqa: E402
from aiortc.rtcrtpreceiver import RTCRtpReceiver  # noqa: E402
from aiortc.sdp import candidate_from_sdp  # noqa: E402


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


idr_count = 0
last_idr_ts = None
media_ssrc = None
original_handle = RTCRtpReceiver._handle_rtp_packet


def has_idr(payload):
    if not payload:
        return False
    nal = payload[0] & 0x1F
    if nal == 5:
        return True
    if nal == 28 and len(payload) > 1:  # FU-A start of an IDR slice
        return (payload[1] & 0x80) and (payload[1] & 0x1F) == 5
    if nal == 24:  # STAP-A
        i = 1
        while i + 2 < len(payload):
            size = (payload[i] << 8) | payload[i + 1]
            if payload[i + 2] & 0x1F == 5:
                return True
            i += 2 + size
    return False


async def handle_rtp(self, packet, arrival_time_ms):
    global idr_count, last_idr_ts, media_ssrc
    if packet.payload_type == 102:
        media_ssrc = packet.ssrc
        if has_idr(packet.payload) and packet.timestamp != last_idr_ts:
            last_idr_ts = packet.timestamp
            idr_count += 1
            emit({"t": "idr", "n": idr_count})
    await original_handle(self, packet, arrival_time_ms)


RTCRtpReceiver._handle_rtp_packet = handle_rtp


async def read_frames(track):
    last = None
    while True:
        try:
            frame = await track.recv()
        except Exception:
            return
        img = frame.to_ndarray(format="rgb24")
        h, w = img.shape[0], img.shape[1]
        rgb = [int(v) for v in img[h // 2][w // 2]]
        if rgb != last:
            last = rgb
            emit({"t": "frame", "rgb": rgb, "w": w, "h": h})


async def send_on(channel, text):
    channel.send(text)
    while channel.bufferedAmount > 0 and channel.readyState == "open":
        await asyncio.sleep(0.05)
    emit({"t": "sent", "what": "send", "label": channel.label})


async def main():
    pc = RTCPeerConnection()
    pending = []
    tasks = []
    channels = {}

    @pc.on("connectionstatechange")
    def on_state():
        emit({"t": "state", "state": pc.connectionState})

    @pc.on("datachannel")
    def on_channel(channel):
        channels[channel.label] = channel
        emit({"t": "channel", "label": channel.label, "state": channel.readyState})

        @channel.on("message")
        def on_message(data):
            if isinstance(data, str):
                emit({"t": "message", "label": channel.label, "text": data})
            else:
                emit({"t": "message", "label": channel.label, "bytes": len(data)})

    @pc.on("track")
    def on_track(track):
        tasks.append(asyncio.ensure_future(read_frames(track)))

    async def add_candidate(c):
        line = c["candidate"]
        if not line:
            return
        cand = candidate_from_sdp(line.split(":", 1)[1])
        cand.sdpMid = c.get("sdpMid")
        cand.sdpMLineIndex = c.get("sdpMLineIndex")
        await pc.addIceCandidate(cand)

    loop = asyncio.get_event_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        msg = json.loads(line)
        t = msg.get("t")
        if t == "offer":
            await pc.setRemoteDescription(RTCSessionDescription(msg["sdp"], "offer"))
            for c in pending:
                await add_candidate(c)
            pending.clear()
            await pc.setLocalDescription(await pc.createAnswer())
            emit({"t": "answer", "sdp": pc.localDescription.sdp})
        elif t == "ice":
            if pc.remoteDescription is None:
                pending.append(msg["candidate"])
            else:
                await add_candidate(msg["candidate"])
        elif t in ("pli", "fir"):
            receiver = pc.getTransceivers()[0].receiver
            if t == "pli":
                await receiver._send_rtcp_pli(media_ssrc)
            else:
                sender_ssrc = receiver._RTCRtpReceiver__rtcp_ssrc or 1
                # PSFB (206), FMT 4, length 4 words: header, sender SSRC, media
                # SSRC 0, then one FCI entry: SSRC, sequence number, reserved.
                fir = struct.pack("!BBHII", 0x80 | 4, 206, 4, sender_ssrc, 0)
                fir += struct.pack("!IB3x", media_ssrc, 1)
                await receiver.transport._send_rtp(fir)
            emit({"t": "sent", "what": t})
        elif t == "send":
            text = msg["text"] if "text" in msg else "[" * msg["nested"] + "]" * msg["nested"]
            tasks.append(asyncio.ensure_future(send_on(channels[msg["label"]], text)))
    await pc.close()


asyncio.run(main())
