#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into fuzz/corpus/<target>/.

Each seed is a small valid input of the target's own layout, so a short run starts past the
first checks. Run from the checkout's root after changing a target's input layout; needs the
sqlite3 tool for the reader's database.
"""
import os
import shutil
import struct
import subprocess
import tempfile
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
OUT = os.path.join(ROOT, "fuzz", "corpus")
GFX = os.path.join(ROOT, "internal", "gfx", "testdata")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def png(w, h, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = b"".join(b"\0" + rgba[y * w * 4:(y + 1) * w * 4] for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def lvgl(w, h):
    # An indexed 4-bit picture: the header word, 16 palette entries, two pixels a byte.
    head = struct.pack("<I", 9 | (w << 10) | (h << 21))
    palette = b"".join(struct.pack("BBBB", i * 16, 255 - i * 16, i * 8, 255) for i in range(16))
    pixels = bytes(((x + y) % 16) << 4 | ((x + y + 1) % 16) for y in range(h) for x in range(w // 2))
    return head + palette + pixels


def qtlv(kind, payload):
    # The pad's frame header: magic, version, type, flags, reserved, payload length.
    return b"QTLV" + bytes([1, kind, 0, 0]) + struct.pack("<I", len(payload)) + payload


def sqlite_db():
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "notes.db")
        sql = ("PRAGMA page_size=512; CREATE TABLE Note (Text TEXT, Id TEXT, Theme TEXT, "
               "IsOpen INTEGER, UpdatedAt INTEGER); INSERT INTO Note VALUES "
               "('\\id=1 first line', 'a', 'Yellow', 1, 638000000000000000), "
               "('\\id=2 second', 'b', 'Blue', 0, 638000000100000000);")
        subprocess.run(["sqlite3", path, sql], check=True)
        return read(path)


def seeds():
    tiny = png(4, 3, bytes((i * 37) % 256 for i in range(4 * 3 * 4)))
    db = sqlite_db()
    scene = (b'{"name":"Seed","layout":"grid","cols":2,"rows":2,"widgets":['
             b'{"type":"text","text":"CPU {{cpu.load}} %","cell":[0,0]},'
             b'{"type":"bar","key":"mem.used","max":100,"cell":[1,0]},'
             b'{"type":"graph","key":"cpu.load","cell":[0,1,2,1]}]}')
    return {
        "action_fuzz": [b"next", b"screen:ai-desk", b"timer:start 5m", b"media:play_pause", b"lights:off"],
        "api_fuzz": [b"127.0.0.1:47823\n0123456789abcdef\n\nGET\n/api/state\n\n",
                     b"localhost\n\nBearer 0123456789abcdef\nPOST\n/api/notify\n\n{\"title\":\"Hi\"}",
                     b"evil.example\n\n\nGET\n/api/values\nx\n"],
        "banner_fuzz": [b"\x05Mail\0New message\0Hello there, this is a card\0#3366ff"],
        "card_text_fuzz": [b"\x10  Hello   world  \xe2\x80\x94 caf\xc3\xa9", b"\x03abcdef"],
        "chunked_fuzz": [b"\x03" + b"5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\nX-Trailer: yes\r\n\r\n",
                         b"\x07" + b"1a\r\n" + b"z" * 26 + b"\r\n0\r\n\r\n", b"\x01" + b"-1\r\nx\r\n"],
        "head_fuzz": [b"\x03GET /api/state?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantorel-Token: t\r\n\r\n",
                      b"\x02POST /api/values HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n"
                      b"A: b\r\n c\r\n\r\n{}",
                      b"\x05GET / HTTP/1.1\nHost: x\n\n", b"\x04T / \r\n*\r\n",
                      b"\x01POST / HTTP/1.1\r\nTransfer-Encoding: chunked \r\n\r\n0\r\n\r\n"],
        "check_fuzz": [scene, b'{"widgets":[{"type":"gauge","key":"x","unknown":1}]}'],
        "config_fuzz": [read(os.path.join(ROOT, "internal", "config", "testdata", "full.json"))],
        "data_fuzz": [b"CPU {{cpu.load | round 1}} %", b"{{if cpu.load > 50}}hot{{else}}ok{{end}}",
                      b"cpu.load >= 10 && mem.used < 90", b"12.5"],
        "desk_actions_fuzz": [b"\x00start 5m", b"\x01busy", b"\x02feed", b"\x03aquarium"],
        "desk_fuzz": [b"25m", b"[ ] buy milk", b'{"state":"running","duration":300000}',
                      b"\\id=1 Title\n\\id=2 line\x01{\"type\":\"doc\"}"],
        "device_fuzz": [b"\x07K1:down\nK1:up\nV:firmware 4.2\nE:knob1:+1\n"],
        "frames_fuzz": [qtlv(1, b'{"hello":1}') + b"K2:down\nok\n"],
        "hook_fuzz": [b'{"hook_event_name":"PreToolUse","session_id":"s1","tool_name":"Bash"}',
                      b'{"model":{"display_name":"Model"},"cost":{"total_cost_usd":0.5}}'],
        "image_fuzz": [tiny, read(os.path.join(GFX, "cover_src.gif")), read(os.path.join(GFX, "cover_src.jpg"))],
        "installer_fuzz": [b'{"hooks":{}}', b'{"statusLine":{"type":"command","command":"x"},"hooks":{"Stop":[]}}'],
        "json_fuzz": [b'{"a":"x","b":12,"c":1.5,"d":["p","q"],"e":null,"f":[true,false]}', b"[1e308,-0.0,\"\\u2028\"]"],
        "lvgl_fuzz": [lvgl(8, 8)],
        "mcp_fuzz": [b'{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}',
                     b'{"jsonrpc":"2.0","id":2,"method":"tools/list"}',
                     b'{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"notify","arguments":{"title":"x"}}}'],
        "media_fuzz": [b'\x00{"title":"Song","artist":"Band","state":"Playing","position":1000,"duration":200000}\n',
                       b"\x01" + tiny, b"\x02Song\nBand\nAlbum\nSong\nBand\nAlbum\nhttps://a/cover.jpg"],
        "messages_fuzz": [b"* STATUS INBOX (UNSEEN 3)\r\n* SEARCH 4 7\r\nA1 OK done\r\n",
                          b"From: =?UTF-8?B?Q2Fmw6k=?= <a@b.example>\r\nSubject: Hi\r\n\r\n",
                          b"Inbox (5) - Mail"],
        "net_fuzz": [b"\x04  0: 0100007F:BADF 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 12345",
                     b"\x06 1  router (192.168.1.1)  0.512 ms"],
        "pictures_fuzz": [b'{"version":1,"entries":{}}', tiny],
        "piclib_fuzz": [b"\x08seed.png" + tiny, b"\x04a.gi" + read(os.path.join(GFX, "cover_src.gif"))],
        "plugins_fuzz": [qtlv(1, b'{"name":"seed","version":"1.0"}') + qtlv(0x10, b'{"id":"1","method":"values.set","params":{"a":1}}'),
                         b'{"name":"Seed","exec":"run.sh","version":"1.0"}'],
        "pngkind_fuzz": [tiny],
        "probe_fuzz": [b"\x00K1:down\nV:firmware 4.2\n", b"\x01\x0c\x00\xe9\x00\x01\x02", b"\x03\x05\x0c\x09\x01\xa1\x01"],
        "scene_fuzz": [scene],
        "settings_fuzz": [b'{"pictures":"small","anim":"calm","coverSize":140,"smallCovers":false,"graphHeight":32}'],
        "settings_merge_fuzz": [b'{"weather":{"city":"Oslo","units":"metric"},"ai":{"enabled":true},"port":1}'],
        "sqlite_fuzz": [struct.pack(">H", (len(db) + 63) // 64) + db],
        "webdata_fuzz": [b"current.temp\n{\"current\":{\"temp\":21.5,\"wind\":3}}", b"list.0.main\n{\"list\":[{\"main\":\"x\"}]}"],
    }


def main():
    targets = sorted(f[:-4] for f in os.listdir(os.path.join(ROOT, "fuzz")) if f.endswith("_fuzz.cpp"))
    made = seeds()
    missing = [t for t in targets if t not in made]
    if missing:
        raise SystemExit("no seeds for " + ", ".join(missing))
    shutil.rmtree(OUT, ignore_errors=True)
    for target in targets:
        d = os.path.join(OUT, target)
        os.makedirs(d)
        for i, data in enumerate(made[target]):
            with open(os.path.join(d, "seed-%d" % (i + 1)), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
