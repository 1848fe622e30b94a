// The tag module: the only code of the program that links TagLib. It is opened with the first
// song tagged (see download/song_tags.cpp), which does everything around it: finding the audio,
// copying it, naming the result.
#include <attachedpictureframe.h>
#include <flacfile.h>
#include <flacpicture.h>
#include <id3v2tag.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <mpegfile.h>
#include <oggflacfile.h>
#include <opusfile.h>
#include <textidentificationframe.h>
#include <unsynchronizedlyricsframe.h>
#include <vorbisfile.h>
#include <xiphcomment.h>

#include <memory>
#include <vector>

#include "download/tag_library.h"

namespace melkora {

namespace {

TagLib::String utf8(const std::string& text) { return TagLib::String(text, TagLib::String::UTF8); }

TagLib::ByteVector bytes_of(std::string_view bytes) {
    return TagLib::ByteVector(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// A byte-order mark is a note on the encoding, not text a player should show.
std::string lyrics_text(const SongTags& tags) {
    std::string_view lyrics = tags.lyrics;
    if (lyrics.starts_with("\xEF\xBB\xBF")) lyrics.remove_prefix(3);
    return std::string(lyrics);
}

void add_text_frame(TagLib::ID3v2::Tag& tag, const char* id, const std::string& text) {
    if (text.empty()) return;
    auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(TagLib::ByteVector(id), TagLib::String::UTF8);
    frame->setText(utf8(text));
    tag.addFrame(frame.release());
}

// ID3v2.4, because only 2.4 has UTF-8: 2.3 would need UTF-16 for every Chinese, Korean or emoji
// name, and a player that reads only 2.3 is seldom one that shows such names anyway.
std::string id3v2_tag(const SongTags& tags, std::string_view cover_mime) {
    TagLib::ID3v2::Tag tag;
    add_text_frame(tag, "TIT2", tags.title);
    add_text_frame(tag, "TPE1", tags.artist);
    add_text_frame(tag, "TALB", tags.album);
    if (!cover_mime.empty()) {
        auto picture = std::make_unique<TagLib::ID3v2::AttachedPictureFrame>();
        picture->setTextEncoding(TagLib::String::UTF8);
        picture->setMimeType(TagLib::String(std::string(cover_mime)));
        picture->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        picture->setPicture(bytes_of(tags.cover));
        tag.addFrame(picture.release());
    }
    const std::string lyrics = lyrics_text(tags);
    if (!lyrics.empty()) {
        auto frame = std::make_unique<TagLib::ID3v2::UnsynchronizedLyricsFrame>(TagLib::String::UTF8);
        frame->setLanguage("XXX");  // unknown: the service does not say
        frame->setText(utf8(lyrics));
        tag.addFrame(frame.release());
    }
    const TagLib::ByteVector rendered = tag.render(TagLib::ID3v2::v4);
    return std::string(rendered.data(), rendered.size());
}

std::unique_ptr<TagLib::FLAC::Picture> flac_picture(const SongTags& tags, std::string_view cover_mime) {
    auto picture = std::make_unique<TagLib::FLAC::Picture>();
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType(TagLib::String(std::string(cover_mime)));
    picture->setData(bytes_of(tags.cover));
    return picture;
}

// The service's own comments go: ours replace them rather than sit beside them.
void fill_xiph_comment(TagLib::Ogg::XiphComment& comment, const SongTags& tags, std::string_view cover_mime,
                       bool picture_inside) {
    comment.removeAllFields();
    comment.removeAllPictures();
    const auto add = [&comment](const char* key, const std::string& text) {
        if (!text.empty()) comment.addField(key, utf8(text), true);
    };
    add("TITLE", tags.title);
    add("ARTIST", tags.artist);
    add("ALBUM", tags.album);
    add("LYRICS", lyrics_text(tags));
    if (picture_inside && !cover_mime.empty()) comment.addPicture(flac_picture(tags, cover_mime).release());
}

TagLib::MP4::CoverArt::Format mp4_cover_format(std::string_view mime) {
    if (mime == "image/jpeg") return TagLib::MP4::CoverArt::JPEG;
    if (mime == "image/png") return TagLib::MP4::CoverArt::PNG;
    if (mime == "image/gif") return TagLib::MP4::CoverArt::GIF;
    if (mime == "image/bmp") return TagLib::MP4::CoverArt::BMP;
    return TagLib::MP4::CoverArt::Unknown;
}

// Freeform "----" atoms stay: encoders keep the gapless-playback figures there.
void fill_mp4_tag(TagLib::MP4::Tag& tag, const SongTags& tags, std::string_view cover_mime) {
    std::vector<TagLib::String> old_keys;
    for (const auto& item : tag.itemMap()) {
        if (!item.first.startsWith("----")) old_keys.push_back(item.first);
    }
    for (const TagLib::String& key : old_keys) tag.removeItem(key);
    const auto set = [&tag](const char* key, const std::string& text) {
        if (!text.empty()) tag.setItem(key, TagLib::MP4::Item(TagLib::StringList(utf8(text))));
    };
    set("\251nam", tags.title);
    set("\251ART", tags.artist);
    set("\251alb", tags.album);
    set("\251lyr", lyrics_text(tags));
    if (!cover_mime.empty()) {
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(mp4_cover_format(cover_mime), bytes_of(tags.cover)));
        tag.setItem("covr", TagLib::MP4::Item(covers));
    }
}

// The tagged file opened again: it must parse and hold the names just written.
bool reads_back(TagLib::File& file, const SongTags& tags) {
    const TagLib::Tag* tag = file.tag();
    return file.isValid() && tag != nullptr && tag->title() == utf8(tags.title) && tag->artist() == utf8(tags.artist) &&
           tag->album() == utf8(tags.album);
}

// Our tag read back: the names just written, and no ID3v1 or APE tag left behind the audio.
bool mpeg_reads_back(const std::string& path, const SongTags& tags) {
    TagLib::MPEG::File check(path.c_str(), false);
    return reads_back(check, tags) && check.hasID3v2Tag() && !check.hasID3v1Tag() && !check.hasAPETag();
}

// TagLib edits a file in place, so it edits a whole copy of the song, never the song itself.
template <typename File, typename Fill>
TagStatus edit_copy(const std::string& tagged_path, const SongTags& tags, Fill fill) {
    {
        File file(tagged_path.c_str(), false);
        if (!file.isValid() || file.readOnly()) return file.isValid() ? TagStatus::write_failed : TagStatus::unreadable;
        if (!fill(file) || !file.save()) return TagStatus::write_failed;
    }
    File check(tagged_path.c_str(), false);
    return reads_back(check, tags) ? TagStatus::written : TagStatus::write_failed;
}

TagStatus tag_copy(const std::string& tagged_path, AudioContainer container, OggCodec codec, const SongTags& tags,
                   std::string_view cover_mime) {
    const auto fill_xiph = [&](auto& file) {
        fill_xiph_comment(*file.tag(), tags, cover_mime, true);
        return true;
    };
    switch (container) {
        case AudioContainer::flac:
            return edit_copy<TagLib::FLAC::File>(tagged_path, tags, [&](TagLib::FLAC::File& file) {
                file.strip(TagLib::FLAC::File::ID3v1 | TagLib::FLAC::File::ID3v2);
                fill_xiph_comment(*file.xiphComment(true), tags, cover_mime, false);
                file.removePictures();
                if (!cover_mime.empty()) file.addPicture(flac_picture(tags, cover_mime).release());
                return true;
            });
        case AudioContainer::m4a:
            return edit_copy<TagLib::MP4::File>(tagged_path, tags, [&](TagLib::MP4::File& file) {
                if (file.tag() == nullptr) return false;
                fill_mp4_tag(*file.tag(), tags, cover_mime);
                return true;
            });
        case AudioContainer::ogg:
            if (codec == OggCodec::vorbis) return edit_copy<TagLib::Ogg::Vorbis::File>(tagged_path, tags, fill_xiph);
            if (codec == OggCodec::opus) return edit_copy<TagLib::Ogg::Opus::File>(tagged_path, tags, fill_xiph);
            return edit_copy<TagLib::Ogg::FLAC::File>(tagged_path, tags, fill_xiph);
        default:
            return TagStatus::unsupported;
    }
}

}  // namespace

}  // namespace melkora

extern "C" __attribute__((visibility("default"))) const melkora::TagLibrary* melkora_tag_library() {
    static const melkora::TagLibrary library{melkora::id3v2_tag, melkora::mpeg_reads_back, melkora::tag_copy};
    return &library;
}
