#!/usr/bin/env bash
# Writes a few seed inputs for every fuzz target into OUT/<target>/ (default
# build/fuzz/seeds). Everything is made here, from text, python3, ffmpeg and
# 7zz, so that no binary input is kept in the tree.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="${1:-$here/build/fuzz/seeds}"
rm -rf "$out"
mkdir -p "$out"/{json,whatsapp,telegram,meta,discord,zip,audio,media_scheme,project}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

LAVRATO_SOURCE="$here" python3 - "$out" <<'PY'
import io, json, os, struct, sys, zipfile, zlib

out = sys.argv[1]

def put(target, name, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(out, target, name), "wb") as f:
        f.write(data)

# JSON reader
put("json", "object", '{"a": [1, -2, 3.5e-3, true, false, null], "b": {"c": "d\\u00e9\\n\\ud83d\\ude00"}}')
put("json", "numbers", "[0, -0, 18446744073709551615, -9223372036854775808, 1e308, 2.5E+10, 0.1]")
put("json", "nested", "[" * 40 + "{}" + "]" * 40)
put("json", "strings", '["\\"\\\\\\/\\b\\f\\n\\r\\t", "ç ã ü €", ""]')
put("json", "bad_utf8", b'{"k": "\xff\xfe\xc3"}')

# WhatsApp reader
chat = os.path.join(os.environ["LAVRATO_SOURCE"], "core/tests/data/whatsapp/chat.txt")
with open(chat, "rb") as f:
    put("whatsapp", "chat", f.read())
put("whatsapp", "android",
    "12/03/2024 10:31 - Ana: Oi\nsegunda linha\n12/03/2024 10:32 - Bruno: IMG-20240312-WA0001.jpg (arquivo anexado)\n"
    "12/03/2024 10:33 - Bruno: <Mídia oculta>\n12/03/2024 10:34 - Ana saiu\n")
put("whatsapp", "ios",
    "\u200e[12/03/24, 2:05:33 PM] Ana: \u200e<anexado: 00000012-AUDIO-2024-03-12-14-05-33.opus>\n"
    "[12/03/24, 2:06:00 p. m.] +55 11 91234-5678: mensagem\r\n")
put("whatsapp", "us", "3/12/24, 10:31 PM - Ana: hi\n3/12/24, 10:32 PM - Bob: PTT-20240312-WA0003.opus (file attached)\n")

# Telegram reader
tg = {"name": "Grupo", "type": "private_group", "id": 1, "messages": [
    {"id": 1, "type": "message", "date": "2024-03-12T10:30:45", "date_unixtime": "1710250245",
     "from": "Ana", "from_id": "user1", "text": "Oi"},
    {"id": 2, "type": "message", "date": "2024-03-12T10:31:00", "from": "Bruno", "from_id": "user2",
     "text": ["veja ", {"type": "link", "text": "https://exemplo.com"}],
     "file": "voice_messages/audio_1.ogg", "media_type": "voice_message", "mime_type": "audio/ogg",
     "duration_seconds": 3},
    {"id": 3, "type": "message", "date": "2024-03-12T10:32:00", "from": "Ana", "from_id": "user1",
     "photo": "photos/photo_1.jpg", "text": ""},
    {"id": 4, "type": "service", "date": "2024-03-12T10:33:00", "actor": "Ana", "actor_id": "user1",
     "action": "phone_call", "duration_seconds": 10, "discard_reason": "missed", "text": ""},
    {"id": 5, "type": "message", "date": "2024-03-12T10:34:00", "from": None, "from_id": "user3",
     "poll": {"question": "Sim?", "answers": [{"text": "sim", "voters": 1}]}, "text": ""},
    {"id": 6, "type": "message", "date": "2024-03-12T10:35:00", "from": "Ana", "from_id": "user1",
     "location_information": {"latitude": -23.5, "longitude": -46.6}, "text": ""},
]}
put("telegram", "chat", json.dumps(tg, ensure_ascii=False, indent=1))
put("telegram", "account", '{"about": "x", "chats": {"list": [{"messages": []}]}}')
put("telegram", "tiny", '{"messages": [{"type": "message", "date": "2024-01-01T00:00:00", "text": "a"}]}')

# Meta reader: message files of one export cut by form feeds
def meta(n):
    return json.dumps({"participants": [{"name": "Ana"}, {"name": "Bruno"}], "title": "Ana e Bruno",
        "messages": [
            {"sender_name": "Ana", "timestamp_ms": 1710250245000 + n, "content": "Ol\u00c3\u00a1"},
            {"sender_name": "Bruno", "timestamp_ms": 1710250200000 + n,
             "audio_files": [{"uri": "messages/inbox/ana/audio/audio_1.mp4", "creation_timestamp": 1}]},
            {"sender_name": "Ana", "timestamp_ms": 1710250100000 + n,
             "photos": [{"uri": "messages/inbox/ana/photos/p.jpg"}], "share": {"link": "https://x"}},
            {"sender_name": "Bruno", "timestamp_ms": 1710250000000 + n, "call_duration": 42},
            {"sender_name": "Ana", "timestamp_ms": 1710249000000 + n, "sticker": {"uri": "s.png"}},
        ]})
put("meta", "one", meta(0))
put("meta", "two", meta(0) + "\f" + meta(7))
put("meta", "empty", '{"participants": [], "messages": []}')

# Discord reader
dc = {"guild": {"name": "Servidor"}, "channel": {"name": "geral", "type": "GuildTextChat"},
      "messages": [
          {"id": "1", "type": "Default", "timestamp": "2024-03-12T10:30:45.123+00:00",
           "author": {"id": "9", "name": "ana", "nickname": "Ana"}, "content": "oi",
           "attachments": [{"id": "5", "url": "geral/voice-message.ogg", "fileName": "voice-message.ogg",
                            "fileSizeBytes": 100}], "stickers": []},
          {"id": "2", "type": "Call", "timestamp": "2024-03-12T10:31:00-03:00", "callEndedTimestamp":
           "2024-03-12T10:35:00-03:00", "author": {"id": "8", "name": "bruno"}, "content": "",
           "attachments": [], "stickers": [{"id": "3", "name": "gato", "sourceUrl": "s/gato.png"}]},
      ]}
put("discord", "chat", json.dumps(dc, ensure_ascii=False))
put("discord", "min", '{"channel": {}, "messages": [{"timestamp": "2024-01-01T00:00:00Z", "author": {}}]}')

# Media scheme requests: method, URI, headers, empty line, content
content = bytes(range(256)) * 4
for name, head in [
        ("get", "GET\nlavrato-media://localhost/nota%20de%20voz.opus?export=x\nAccept: */*\n\n"),
        ("range", "GET\n/foto.jpg\nRange: bytes=10-99\n\n"),
        ("suffix", "GET\n/a/b/video.mp4\nRange: bytes=-100\nAccept: */*\n\n"),
        ("head", "HEAD\n/audio.ogg\nRange: bytes=0-\n\n"),
        ("missing", "GET\n/missing.opus\n\n"),
        ("post", "POST\n/x.webp\n\n")]:
    put("media_scheme", name, head.encode() + content)

# ZIP entries under a stored method number with a zstd frame of raw blocks,
# which 7zz does not write.
def zstd_raw(data):
    # Frame header: single segment, content size in 1 byte (<256) or 2 bytes.
    if len(data) < 256:
        hdr = struct.pack("<IB", 0xFD2FB528, 0x20) + bytes([len(data)])
    else:
        hdr = struct.pack("<IB", 0xFD2FB528, 0x60) + struct.pack("<H", len(data) - 256)
    block = struct.pack("<I", (len(data) << 3) | 1)[:3]  # last block, raw
    return hdr + block + data

def raw_zip(name, method, payload, plain):
    crc = zlib.crc32(plain)
    n = name.encode()
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, method, 0, 0, crc, len(payload), len(plain), len(n), 0) + n
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, method, 0, 0, crc, len(payload),
                          len(plain), len(n), 0, 0, 0, 0, 0, 0) + n
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local) + len(payload), 0)
    return local + payload + central + end

text = ("12/03/2024 10:31 - Ana: Oi, tudo bem? " * 8).encode()
put("zip", "zstd.zip", raw_zip("_chat.txt", 93, zstd_raw(text), text))
put("zip", "zstd_old.zip", raw_zip("_chat.txt", 20, zstd_raw(text[:100]) + zstd_raw(text[100:]), text))
for label, method in [("stored", zipfile.ZIP_STORED), ("deflate", zipfile.ZIP_DEFLATED)]:
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", method) as z:
        z.writestr("chat/_chat.txt", text)
        z.writestr("chat/media/", b"")
        z.writestr("chat/media/a.opus", bytes(range(200)))
    put("zip", label + ".zip", b.getvalue())

# Project files: the record alone and inside an archive
record = {"format": 1, "export_path": "/exports/a", "range": {"from": "2024-03-12T00:00:00", "to": None},
          "conversation": {"source": "whats_app", "participants": [
              {"id": "Ana", "display": "Ana", "phone": None, "name": "Ana"}],
              "messages": [{"timestamp": "2024-03-12T10:30:45", "author": "Ana",
                            "content": {"type": "text", "data": "Oi"}, "section": None},
                           {"timestamp": "2024-03-12T10:31:00", "author": "Ana",
                            "content": {"type": "media", "data": {"filename": "PTT-1.opus", "kind": "voice_note",
                                                                  "caption": None, "omitted": False}},
                            "section": None}],
              "title": None},
          "transcripts": {"PTT-1.opus": {"segments": [{"t0_ms": 0, "t1_ms": 900, "text": "oi"}],
                                         "edited_text": None, "reviewed": True}},
          "gerar_modo": "pdf", "prepared": True, "self_contained": False}
put("project", "record.json", json.dumps(record, ensure_ascii=False))
b = io.BytesIO()
with zipfile.ZipFile(b, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("project.json", json.dumps(record, ensure_ascii=False))
    z.writestr("acervo/PTT-1.opus", bytes(64))
put("project", "project.zip", b.getvalue())
put("project", "bom.json", b"\xef\xbb\xbf" + json.dumps(record).encode())
PY

# ZIP entries with every method 7zz writes.
printf '12/03/2024 10:31 - Ana: Oi\n%.0s' $(seq 40) > "$work/_chat.txt"
for m in Copy Deflate Deflate64 BZip2 LZMA XZ; do
  (cd "$work" && 7zz a -bd -bso0 -bsp0 -tzip -mm=$m "$m.zip" _chat.txt >/dev/null)
  cp "$work/$m.zip" "$out/zip/$m.zip"
done

# Audio: the first byte picks the extension (the order of fuzz/audio.cpp).
ext_index() {
  local i=0
  for e in mp4 m4a mov m4v ogg opus oga mp3 wav flac aac amr 3gp mkv webm none; do
    if [ "$e" = "$1" ]; then echo $i; return; fi
    i=$((i + 1))
  done
}
audio_seed() {  # extension, ffmpeg output options...
  local ext=$1
  shift
  local file="$work/a.$ext"
  if ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:duration=0.25:sample_rate=8000" \
      -ac 1 "$@" "$file" 2>/dev/null; then
    { printf "\\$(printf '%03o' "$(ext_index "$ext")")"; cat "$file"; } > "$out/audio/$ext"
  fi
}
audio_seed wav -c:a pcm_s16le
audio_seed flac -c:a flac
audio_seed mp3 -c:a libmp3lame -b:a 32k
audio_seed opus -c:a libopus -b:a 8k
audio_seed ogg -c:a libvorbis -q:a 0
audio_seed m4a -c:a aac -b:a 16k
audio_seed aac -c:a aac -b:a 16k -f adts
audio_seed mkv -c:a libopus -b:a 8k
audio_seed mp4 -c:a aac -b:a 16k -f mp4
audio_seed amr -ar 8000 -c:a libopencore_amrnb -b:a 4.75k

# Inputs that once made a reader reserve gigabytes from a few hundred bytes:
# with them among the seeds, the memory limits of fuzz/run.sh fail the run
# should such a fault come back.
python3 - "$out" <<'PY'
import os, struct, sys, zlib

out = sys.argv[1]

def put(target, name, data):
    with open(os.path.join(out, target, name), "wb") as f:
        f.write(data)

def raw_zip(name, method, payload, size):
    n = name.encode()
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, method, 0, 0, 0, len(payload), size, len(n), 0) + n
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, method, 0, 0, 0, len(payload), size,
                          len(n), 0, 0, 0, 0, 0, 0) + n
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local) + len(payload), 0)
    return local + payload + central + end

# An LZMA entry whose properties declare a 4 GiB dictionary.
lzma = struct.pack("<BBH", 9, 20, 5) + bytes([0x5D]) + struct.pack("<I", 0xFFFFFFFF) + bytes(64)
put("zip", "fault-lzma-dictionary.zip", raw_zip("a.txt", 14, lzma, 0xFFFFFFF0))

# An XZ entry whose LZMA2 filter declares a 4 GiB dictionary.
def crc(b):
    return struct.pack("<I", zlib.crc32(b))
flags = bytes([0, 1])
stream = bytes([0xFD, 0x37, 0x7A, 0x58, 0x5A, 0]) + flags + crc(flags)
block = bytes([2, 0, 0x21, 1, 40, 0, 0, 0])
stream += block + crc(block) + bytes(96)
put("zip", "fault-xz-dictionary.zip", raw_zip("a.txt", 95, stream, 0xFFFFFFF0))

def audio(name, index, data):
    put("audio", name, bytes([index]) + data)

# A WAV file declared at 1 Hz.
pcm = bytes(2048)
fmt = struct.pack("<HHIIHH", 1, 1, 1, 2, 2, 16)
wav = b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt " + struct.pack("<I", 16) + fmt + b"data" + \
    struct.pack("<I", len(pcm)) + pcm
audio("fault-wav-1hz", 8, wav)

# A 64-byte WAV file whose INFO list declares 2,100,000,000 bytes and its
# comment 2,000,000,000.
fmt = b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, 16000, 32000, 2, 16)
body = b"WAVE" + fmt + b"LIST" + struct.pack("<I", 2100000000) + b"INFOICMT" + struct.pack("<I", 2000000000) + b"comment!"
audio("fault-wav-info-list", 8, b"RIFF" + struct.pack("<I", len(body)) + body)

# Float WAV files holding NaN (32 bits) and 1e300 (64 bits).
def float_wav(values, bits):
    data = b"".join(struct.pack("<f" if bits == 32 else "<d", v) for v in values)
    fmt = b"fmt " + struct.pack("<IHHIIHH", 16, 3, 1, 16000, 16000 * bits // 8, bits // 8, bits)
    body = b"WAVE" + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body
audio("fault-wav-nan", 8, float_wav([0.0, float("nan"), 0.0, 0.0], 32))
audio("fault-wav-double", 8, float_wav([0.0, 1e300, -1e300, 0.5], 64))

# An Ogg/Opus note of two-byte packets that each conceal 120 ms, whose pages
# state 20 ms for each (40,487 bytes that would decode to 26 minutes).
def ogg_crc(data):
    c = 0
    for b in data:
        c ^= b << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if c & 0x80000000 else (c << 1) & 0xFFFFFFFF
    return c
def ogg_page(seq, flags, granule, packets):
    lacing = []
    for p in packets:
        lacing += [255] * (len(p) // 255) + [len(p) % 255]
    head = b"OggS" + bytes([0, flags]) + struct.pack("<qII", granule, 1, seq) + bytes(4) + bytes([len(lacing)]) + bytes(lacing)
    page = head + b"".join(packets)
    return page[:22] + struct.pack("<I", ogg_crc(page)) + page[26:]
note = ogg_page(0, 2, 0, [b"OpusHead" + bytes([1, 1]) + struct.pack("<HIhB", 312, 48000, 0, 0)])
note += ogg_page(1, 0, 0, [b"OpusTags" + struct.pack("<I", 4) + b"test" + struct.pack("<I", 0)])
granule, left, seq = 0, 13005, 2
while left:
    n = min(255, left)
    left -= n
    granule += 960 * n
    note += ogg_page(seq, 4 if left == 0 else 0, granule, [bytes([(1 << 3) | 3, 6])] * n)
    seq += 1
audio("fault-opus-concealed", 5, note)

audio_dir = os.path.join(out, "audio")
# An MP3 file whose Xing header claims 0xFFFFFFF0 frames.
mp3_path = os.path.join(audio_dir, "mp3")
if os.path.exists(mp3_path):
    mp3 = bytearray(open(mp3_path, "rb").read())
    for tag in (b"Xing", b"Info"):
        at = mp3.find(tag)
        if at >= 0 and struct.unpack(">I", mp3[at + 4:at + 8])[0] & 1:
            mp3[at + 8:at + 12] = struct.pack(">I", 0xFFFFFFF0)
            put("audio", "fault-mp3-frames", bytes(mp3))
            break
# A FLAC file whose stream information claims 2^36-1 samples.
flac_path = os.path.join(audio_dir, "flac")
if os.path.exists(flac_path):
    flac = bytearray(open(flac_path, "rb").read())
    if flac[1:5] == b"fLaC":
        info = 1 + 4 + 4  # index byte, marker, block header
        flac[info + 13] |= 0x0F
        flac[info + 14:info + 18] = b"\xff\xff\xff\xff"
        put("audio", "fault-flac-samples", bytes(flac))
PY
echo "seeds: $(find "$out" -type f | wc -l) files in $out"
