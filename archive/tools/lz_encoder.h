// The compressor of the packer: LZ77 over the 2^20-byte window with hash
// chains and lazy matching, reuse of the four most recent distances, and
// Huffman-coded blocks in the form the decoder reads.
#ifndef VEK_TOOLS_LZ_ENCODER_H
#define VEK_TOOLS_LZ_ENCODER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace vekpack {

struct EncoderOptions {
    int max_chain = 32;         // hash-chain candidates tried per position
    int nice_length = 128;      // a match this long ends the search
    int good_length = 8;        // after a match this long the look ahead searches less
    int lazy_limit = 16;        // matches this long are taken without a look ahead; 0: no look ahead
    int insert_limit = 0;       // without look ahead: longer matches leave their positions unhashed
    uint32_t max_back = (1u << 20) - 1;  // farthest source in the hash chain; nearer ones stay in the cache
    uint32_t far_back = (1u << 20) - 1;  // farthest source of the chain's newest candidate
    unsigned skip_after = 0;    // positions without a match before the search gets sparser; 0: never
    int hash_bits = 16;         // log2 of the chain heads; fewer stay in the cache
    int block_symbols = 32767;  // main symbols per Huffman block (at most 32767); each costs the decoder a table build
};

// Settings of compression level 1 (fastest) to 9 (smallest); 6 is the
// default. Levels outside that range are clamped.
EncoderOptions level_options(int level);

// How much of the member before a piece its encoder looks at: as far back
// as the level's searches reach (farther back, only the newest candidate of
// a chain could be found, rarely worth a copy, and every byte costs a hash).
size_t piece_history(const EncoderOptions &options);

// Receives packed bytes as the encoder produces them.
using ByteSink = std::function<void(std::span<const uint8_t>)>;

// Compresses the members of one archive in order, keeping what the decoder's
// dictionary holds from member to member. Members stream through a window of
// fixed size (the dictionary, what is buffered ahead, one block of tokens):
// memory does not grow with the member. Encoders share no mutable state, so
// one per thread is safe.
class StreamEncoder {
public:
    explicit StreamEncoder(const EncoderOptions &options = {});
    ~StreamEncoder();
    // Starts a member; refer_back lets it copy from the earlier members (a
    // solid archive). Without it the member's packed bytes depend on nothing
    // the encoder did before, so any encoder gives the same bytes.
    void begin(bool refer_back);
    // More bytes of the member; packed bytes may be handed to out meanwhile.
    void feed(std::span<const uint8_t> data, const ByteSink &out);
    // Ends the member and hands the rest of its packed bytes to out.
    void finish(const ByteSink &out);

    // Packed data of the next member; refer_back lets it copy from the earlier
    // members (a solid archive).
    std::vector<uint8_t> compress(std::span<const uint8_t> data, bool refer_back);
    // Bytes that enter the decoder's dictionary uncompressed (a stored member).
    void append_stored(std::span<const uint8_t> data);

    // Packs data as one piece of a member, to be joined bit to bit after the
    // pieces before it (see BitWriter::append), so that the pieces of a long
    // member can be packed on several threads at once. history holds the
    // member's bytes just before data (empty for the first piece); copies
    // reach back into its last piece_history(options) bytes. The piece ends with
    // its last block, not with a whole word: returns how many bits of packed
    // belong to it (the rest of its last word is zero). The bytes depend on
    // history and data alone, not on what the encoder did before.
    uint64_t compress_piece(std::span<const uint8_t> history, std::span<const uint8_t> data,
                            std::vector<uint8_t> &packed);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// data packed in pieces of piece_bytes on this one encoder and joined: the
// bytes the pool makes of a long member on any number of threads.
std::vector<uint8_t> compress_in_pieces(StreamEncoder &encoder, std::span<const uint8_t> data, size_t piece_bytes);

// Packed data of one compressed member. history holds the bytes that the
// decoder's dictionary already has in front of the member (the earlier
// members of a solid archive); only its last 2^20 bytes are used.
std::vector<uint8_t> compress_member(std::span<const uint8_t> history, std::span<const uint8_t> data,
                                     const EncoderOptions &options = {});

// A compressed comment of text (at most 32767 bytes are kept).
std::vector<uint8_t> compress_comment(std::span<const uint8_t> text);

// One main-code symbol and what follows it, as the decoder reads them.
struct Token {
    uint16_t symbol;         // 0-255 literal, 256-259 old distance, 260+ distance class
    uint16_t length_symbol;  // copies only
    uint32_t extra;          // extra distance bits
    uint8_t extra_bits;
};

Token literal_token(uint8_t byte);
// A copy of len bytes with the n-th most recent distance (n 0 to 3).
Token old_distance_token(int n, unsigned len);
// A copy of len bytes from distance value d (d + 1 bytes back).
Token new_distance_token(uint32_t d, unsigned len);

// The shortest copy each kind of distance can code.
unsigned old_distance_base(int n);
unsigned new_distance_base(uint32_t d);

// Packed data of tokens in blocks of block_symbols main symbols, each block
// with its own main and length codes. A main symbol beyond the main code, or
// a copy's length symbol beyond the length code, throws std::invalid_argument.
std::vector<uint8_t> encode_tokens(std::span<const Token> tokens, int block_symbols = 16384);

}  // namespace vekpack

#endif
