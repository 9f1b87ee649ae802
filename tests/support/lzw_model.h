// Plain, literal models of the format for the tests to compare against: a
// byte-at-a-time compressor with the group buffer and the exact hash probe
// (an exact map from 13 bits on), a code-stream builder that follows the width rule, and a walker
// that lists a stream's codes with the offsets of their groups.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bytes.h"

namespace model {

using Bytes = testing_support::Bytes;

// How the model's probe treats a key of 0; `exact` is the format's rule.
enum class ZeroKey { exact, empty_at_first_slot, occupied_at_later_slots };

// maxbits 9 to 12 follow the format's hash table; from 13 on the dictionary
// is an exact map, so that every string entered stays found (greedy LZW).
inline Bytes compress(const Bytes& in, std::uint8_t saved_char, ZeroKey zero = ZeroKey::exact,
                      int maxbits = 12) {
  static const std::uint8_t lmask[9] = {0xff, 0xfe, 0xfc, 0xf8, 0xf0, 0xe0, 0xc0, 0x80, 0x00};
  static const std::uint8_t rmask[9] = {0x00, 0x01, 0x03, 0x07, 0x0f, 0x1f, 0x3f, 0x7f, 0xff};
  const int hsize = 5003, maxmaxcode = 1 << maxbits;
  const bool exact = maxbits <= 12;
  std::int32_t htab[hsize];
  std::uint16_t codetab[hsize] = {};
  std::fill(std::begin(htab), std::end(htab), -1);
  std::map<std::int64_t, int> dict;  // from 13 bits on: key to code
  std::uint8_t buf[16] = {};
  int offset = 0, n_bits = 9, maxcode = 511, free_ent = 257, clear_flg = 0;
  std::int64_t in_count = 1, bytes_out, ratio = 0, checkpoint = 10000;
  Bytes out = {0x1f, 0x9d};
  if (saved_char) {
    out.push_back(static_cast<std::uint8_t>(maxbits | 0x80 | 0x20));
    out.push_back(saved_char);
  } else {
    out.push_back(static_cast<std::uint8_t>(maxbits | 0x80));
  }
  bytes_out = static_cast<std::int64_t>(out.size());
  auto output = [&](int code) {
    if (code >= 0) {
      int r = offset & 7, b = offset >> 3, bits = n_bits;
      std::uint8_t* bp = buf + b;
      *bp = static_cast<std::uint8_t>((*bp & rmask[r]) | ((code << r) & lmask[r]));
      ++bp;
      bits -= 8 - r;
      code >>= 8 - r;
      if (bits >= 8) {
        *bp++ = static_cast<std::uint8_t>(code);
        code >>= 8;
        bits -= 8;
      }
      if (bits) *bp = static_cast<std::uint8_t>(code);
      offset += n_bits;
      if (offset == n_bits * 8) {
        bytes_out += n_bits;
        out.insert(out.end(), buf, buf + n_bits);
        offset = 0;
      }
      if (free_ent > maxcode || clear_flg > 0) {
        if (offset > 0) {
          out.insert(out.end(), buf, buf + n_bits);
          bytes_out += n_bits;
        }
        offset = 0;
        if (clear_flg) {
          n_bits = 9;
          maxcode = 511;
          clear_flg = 0;
        } else {
          ++n_bits;
          maxcode = n_bits == maxbits ? maxmaxcode : (1 << n_bits) - 1;
        }
      }
    } else {
      if (offset > 0) out.insert(out.end(), buf, buf + (offset + 7) / 8);
      bytes_out += (offset + 7) / 8;
      offset = 0;
    }
  };
  auto cl_block = [&] {
    checkpoint = in_count + 10000;
    std::int64_t rat;
    if (in_count > 0x007fffff) {
      rat = bytes_out >> 8;
      rat = rat == 0 ? 0x7fffffff : in_count / rat;
    } else {
      rat = (in_count << 8) / bytes_out;
    }
    if (rat > ratio) {
      ratio = rat;
    } else {
      ratio = 0;
      std::fill(std::begin(htab), std::end(htab), -1);
      dict.clear();
      free_ent = 257;
      clear_flg = 1;
      output(256);
    }
  };

  if (in.empty()) {
    output(-1);
    output(-1);
    return out;
  }
  int ent = in[0];
  for (std::size_t pos = 1; pos < in.size(); ++pos) {
    int c = in[pos];
    ++in_count;
    std::int32_t fcode = (c << maxbits) + ent;
    if (!exact) {
      auto it = dict.find(fcode);
      if (it != dict.end()) {
        ent = it->second;
        continue;
      }
      output(ent);
      ent = c;
      if (free_ent < maxmaxcode) {
        dict[fcode] = free_ent++;
      } else if (in_count >= checkpoint) {
        cl_block();
      }
      continue;
    }
    int i = (c << 4) ^ ent;
    bool found = false;
    if (htab[i] == fcode) {
      found = true;
    } else if (htab[i] < 0 || (zero == ZeroKey::empty_at_first_slot && htab[i] == 0)) {
    } else {
      int disp = i == 0 ? 1 : hsize - i;
      for (;;) {
        i -= disp;
        if (i < 0) i += hsize;
        if (htab[i] == fcode) {
          found = true;
          break;
        }
        if (htab[i] > 0 || (zero == ZeroKey::occupied_at_later_slots && htab[i] == 0)) continue;
        break;
      }
    }
    if (found) {
      ent = codetab[i];
      continue;
    }
    output(ent);
    ent = c;
    if (free_ent < maxmaxcode) {
      codetab[i] = static_cast<std::uint16_t>(free_ent++);
      htab[i] = fcode;
    } else if (in_count >= checkpoint) {
      cl_block();
    }
  }
  output(ent);
  output(-1);
  return out;
}

// Builds a code stream from a list of codes by the width rule and the group
// layout: groups of 8 codes, a clear code or a change of width ends a group
// (the rest of it filled with `filler`), the last group cut to its bytes.
// Returns the stream without a header, and in *expected the bytes it stands
// for, computed with a plain dictionary of strings.
inline Bytes build_stream(const std::vector<int>& codes, int maxbits, bool block,
                          std::string* expected, std::uint8_t filler = 0) {
  const int maxmaxcode = 1 << maxbits;
  const int first = block ? 257 : 256;
  Bytes out;
  std::vector<std::string> strings(std::size_t{1} << (maxbits > 12 ? maxbits : 12));
  auto dict = [&strings](int code) -> std::string& {
    return strings[static_cast<std::size_t>(code)];
  };
  for (int c = 0; c < 256; ++c) dict(c) = std::string(1, static_cast<char>(c));
  int n_bits = 9, maxcode = 511, free_ent = first;
  bool run_start = true;
  int oldcode = -1;
  std::uint64_t acc = 0;
  int acc_bits = 0, in_group = 0;
  std::size_t group_start = 0;
  expected->clear();

  auto end_group = [&] {
    if (acc_bits) out.push_back(static_cast<std::uint8_t>(acc));
    acc = 0;
    acc_bits = 0;
    if (in_group) out.resize(group_start + static_cast<std::size_t>(n_bits), filler);
    in_group = 0;
    group_start = out.size();
  };
  for (std::size_t k = 0; k < codes.size(); ++k) {
    int code = codes[k];
    acc |= static_cast<std::uint64_t>(code) << acc_bits;
    acc_bits += n_bits;
    while (acc_bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      acc_bits -= 8;
    }
    if (++in_group == 8) {
      in_group = 0;
      group_start = out.size();
    }
    if (block && code == 256) {
      end_group();
      n_bits = 9;
      maxcode = 511;
      free_ent = first;
      run_start = true;
      continue;
    }
    std::string s;
    if (run_start) {
      s = dict(code);
      run_start = false;
    } else {
      if (code < free_ent)
        s = dict(code);
      else
        s = dict(oldcode) + dict(oldcode)[0];  // the code being defined
      if (free_ent < maxmaxcode) dict(free_ent++) = dict(oldcode) + s[0];
    }
    *expected += s;
    oldcode = code;
    if (free_ent > maxcode) {
      if (k + 1 < codes.size()) end_group();
      ++n_bits;
      maxcode = n_bits == maxbits ? maxmaxcode : (1 << n_bits) - 1;
    }
  }
  if (acc_bits) out.push_back(static_cast<std::uint8_t>(acc));
  return out;
}

struct CodeAt {
  int code;
  int width;
  std::size_t group;  // offset of its group in the stream
  int index;          // its place in the group, 0 to 7
};

// Lists the codes of a stream (without header) that our compressor wrote:
// block mode, codes of up to maxbits bits.
inline std::vector<CodeAt> walk(const Bytes& s, int maxbits = 12) {
  std::vector<CodeAt> codes;
  int n_bits = 9, maxcode = 511, free_ent = 257;
  bool run_start = true;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t n = std::min(static_cast<std::size_t>(n_bits), s.size() - pos);
    int count = static_cast<int>(n * 8) / n_bits;
    bool widen = false, clear = false;
    for (int j = 0; j < count; ++j) {
      int bit = j * n_bits, code = 0;
      for (int b = 0; b < n_bits; ++b)
        code |= ((s[pos + static_cast<std::size_t>((bit + b) / 8)] >> ((bit + b) % 8)) & 1) << b;
      codes.push_back({code, n_bits, pos, j});
      if (code == 256) {
        clear = true;
        break;
      }
      if (run_start)
        run_start = false;
      else if (free_ent < (1 << maxbits))
        ++free_ent;
      if (free_ent > maxcode) {
        widen = true;
        break;
      }
    }
    pos += n;
    if (clear) {
      n_bits = 9;
      maxcode = 511;
      free_ent = 257;
      run_start = true;
    } else if (widen) {
      ++n_bits;
      maxcode = n_bits == maxbits ? 1 << maxbits : (1 << n_bits) - 1;
    }
  }
  return codes;
}

}  // namespace model
