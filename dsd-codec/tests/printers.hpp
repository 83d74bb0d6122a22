/*
 * GoogleTest finds these PrintTo overloads by argument-dependent lookup, so each stays in the
 * namespace of its type.
 */
#pragma once

// Readable failure messages for the decoder's values.

#include <ostream>

#include "dsd_codec/decode.hpp"

namespace dsd_codec {

inline void PrintTo(const Format& f, std::ostream* os) {
    *os << (f.pcm ? "PCM " : "DSD ") << f.rate << " Hz " << unsigned{f.bits} << " bits";
}

namespace decode {

inline void PrintTo(const DecodeError& e, std::ostream* os) { *os << '"' << text(e) << '"'; }

inline void PrintTo(const Info& info, std::ostream* os) {
    *os << "length ";
    if (info.length) *os << *info.length;
    else *os << "none";
    *os << ", ";
    // The overloads in decode hide the outer one; Format's own namespace brings it back into
    // lookup.
    PrintTo(info.format, os);
}

}  // namespace decode
}  // namespace dsd_codec
