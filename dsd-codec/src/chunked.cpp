/*
 * Walks a chunked container as a state machine over pieces that may be cut anywhere. Headers and
 * bodies are gathered until whole and then handed to the derived reader, whose call to
 * gather_body, skip or audio picks the next stage. One push can pass many chunks; it returns when
 * the input runs short, a hook fails or the audio stage has taken its share.
 */
#include "chunked.hpp"

#include <algorithm>

namespace dsd_codec::decode {

Result ChunkedReader::push(std::span<const std::uint8_t> in, Output& out) {
    for (;;) {
        switch (stage_) {
            case Stage::FormHeader:
            case Stage::ChunkHeader: {
                bool form = stage_ == Stage::FormHeader;
                if (!gather_.fill(in, form ? form_header_size_ : chunk_header_size_)) return {};
                // Must come before the hook, since read_chunk_header replaces it through next();
                // after a form header it stands.
                stage_ = Stage::ChunkHeader;
                auto read = form ? read_form_header(gather_.data()) : read_chunk_header(gather_.data());
                gather_.clear();
                if (!read) return read;
                break;
            }
            case Stage::Body: {
                if (!gather_.fill(in, left_)) return {};
                auto read = read_body(gather_.bytes());
                gather_.clear();
                if (!read) return read;
                stage_ = Stage::ChunkHeader;
                break;
            }
            case Stage::Skip: {
                std::uint64_t take = std::min<std::uint64_t>(left_, in.size());
                in = in.subspan(take);
                left_ -= take;
                // A skip of zero bytes falls through to the next header even with no input left.
                if (left_ > 0) return {};
                stage_ = Stage::ChunkHeader;
                break;
            }
            case Stage::Audio: {
                std::uint64_t take = std::min<std::uint64_t>(left_, in.size());
                read_audio(in.first(take), out);
                left_ -= take;
                if (left_ == 0) stage_ = Stage::Done;
                return {};  // whatever follows the audio is ignored
            }
            case Stage::AudioUnknown:
                read_audio(in, out);
                return {};
            case Stage::Done:
                return {};
        }
    }
}

// A stream of whole chunks that never reaches audio also counts as ended early.
Result ChunkedReader::finish(Output&) {
    if (stage_ == Stage::Done || stage_ == Stage::AudioUnknown) return {};
    return std::unexpected(DecodeError::ended_early());
}

}  // namespace dsd_codec::decode
