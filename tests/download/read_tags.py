"""Prints the tags of a song as mutagen reads them: one "name hex" line each, the hex of the
value's bytes (UTF-8 for texts), so that any name comes through whole."""
import base64
import sys

import mutagen
from mutagen.flac import FLAC, Picture
from mutagen.mp3 import MP3
from mutagen.mp4 import MP4, MP4Cover


def out(name, value):
    if isinstance(value, str):
        value = value.encode("utf-8")
    print(name, value.hex() if value else "-")


song = mutagen.File(sys.argv[1])
if song is None:
    sys.exit("mutagen does not know this file")
out("kind", type(song).__name__)
tags = song.tags if song.tags is not None else {}
if isinstance(song, MP3):
    out("version", ".".join(str(part) for part in song.tags.version) if song.tags else "")
    texts = {name: tags[key].text if key in tags else [] for key, name in
             (("TIT2", "title"), ("TPE1", "artist"), ("TALB", "album"))}
    texts["lyrics"] = [frame.text for frame in tags.getall("USLT")] if tags else []
    texts["comment"] = [str(frame) for frame in tags.getall("COMM")] if tags else []
    covers = [(frame.mime, frame.data, frame.type) for frame in tags.getall("APIC")] if tags else []
elif isinstance(song, MP4):
    texts = {name: tags.get(key, []) for key, name in
             (("\xa9nam", "title"), ("\xa9ART", "artist"), ("\xa9alb", "album"), ("\xa9lyr", "lyrics"),
              ("\xa9cmt", "comment"))}
    mimes = {MP4Cover.FORMAT_JPEG: "image/jpeg", MP4Cover.FORMAT_PNG: "image/png"}
    covers = [(mimes.get(cover.imageformat, ""), bytes(cover), 3) for cover in tags.get("covr", [])]
else:
    texts = {name: tags.get(name, []) for name in ("title", "artist", "album", "lyrics", "comment")}
    if isinstance(song, FLAC):
        pictures = song.pictures
    else:
        pictures = [Picture(base64.b64decode(value)) for value in tags.get("metadata_block_picture", [])]
    covers = [(picture.mime, picture.data, picture.type) for picture in pictures]
for name, values in texts.items():
    out(name + "_count", str(len(values)))
    if values:
        out(name, values[0])
out("cover_count", str(len(covers)))
if covers:
    out("cover_mime", covers[0][0])
    out("cover", covers[0][1])
    out("cover_type", str(int(covers[0][2])))
