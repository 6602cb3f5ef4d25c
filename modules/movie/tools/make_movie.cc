// Makes the sample client's movie: three seconds of 160 × 120 at 10 frames a second, a
// colour sweep with a moving bar, as FLV (Sorenson Spark), with FFmpeg's libraries
// (usage: kdrm-make-movie out.flv [container]: another container of FFmpeg's, such as "avi",
// holds the same pictures for the tests).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cstdint>
#include <cstdio>

namespace {

// Three seconds at ten frames a second gives the 30 frames; the size and the rate feed both the
// encoder and the frame buffer.
constexpr int kWidth = 160, kHeight = 120, kRate = 10, kFrames = 30;

// Prints the reason to standard error and returns 1, which main returns as the exit status for
// every failure.
int Fail(const char* what) {
    std::fprintf(stderr, "kdrm-make-movie: %s\n", what);
    return 1;
}

// Moves every packet the encoder has ready into the file. EAGAIN (the encoder wants more input)
// and EOF (it is fully flushed) both end the loop as success, and any other error ends it as
// failure. Times are rescaled because the muxer may change the stream's time base when it writes
// the header.
bool Drain(AVCodecContext* codec, AVFormatContext* format, AVStream* stream, AVPacket* packet) {
    for (;;) {
        const int err = avcodec_receive_packet(codec, packet);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
        if (err < 0) return false;
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (av_interleaved_write_frame(format, packet) < 0) return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // With two arguments the container is FLV; the encoder stays Sorenson Spark whatever container
    // is named.
    if (argc != 2 && argc != 3) return Fail("usage: kdrm-make-movie out.flv [container]");
    const char* container = argc == 3 ? argv[2] : "flv";
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, container, argv[1]) < 0) {
        return Fail("no writer for that container");
    }
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_FLV1);
    if (encoder == nullptr) return Fail("no flv encoder");
    AVStream* stream = avformat_new_stream(format, nullptr);
    AVCodecContext* codec = avcodec_alloc_context3(encoder);
    codec->width = kWidth;
    codec->height = kHeight;
    codec->time_base = AVRational{1, kRate};
    codec->framerate = AVRational{kRate, 1};
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->bit_rate = 400000;
    codec->gop_size = 10;
    // Containers that want codec headers up front need the encoder to put them in extradata
    // instead of in the stream.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(codec, encoder, nullptr) < 0) return Fail("cannot open the encoder");
    // Copied after opening, so the stream gets the parameters and extradata that the opened
    // encoder settled on.
    avcodec_parameters_from_context(stream->codecpar, codec);
    stream->time_base = codec->time_base;
    if (avio_open(&format->pb, argv[1], AVIO_FLAG_WRITE) < 0) return Fail("cannot write the file");
    if (avformat_write_header(format, nullptr) < 0) return Fail("cannot write the header");

    AVFrame* frame = av_frame_alloc();
    frame->format = codec->pix_fmt;
    frame->width = kWidth;
    frame->height = kHeight;
    // Alignment 0 lets FFmpeg choose, so rows may be padded; the loops below therefore index by
    // linesize, not by width.
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    for (int n = 0; n < kFrames; ++n) {
        // The encoder may still hold a reference to the last frame's buffer; if it does, this
        // gives the frame a buffer of its own before it is overwritten.
        av_frame_make_writable(frame);
        // The 16-pixel bar moves right from x 0. For example, frame 15 puts it at 15 × 160 / 30 =
        // 80, so it covers x 80 to 95.
        const int bar = n * kWidth / kFrames;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const bool inBar = x >= bar && x < bar + 16;
                // Outside the bar the luma ramps diagonally from 40 to 159 and shifts 4 levels a
                // frame; the bar itself is 235.
                frame->data[0][y * frame->linesize[0] + x] =
                    static_cast<std::uint8_t>(inBar ? 235 : 40 + (x + y + n * 4) % 120);
            }
        }
        // YUV420P chroma is half size each way, 80 × 60. Over the 30 frames U rises from 64 to 180
        // and V falls from 192 to 76.
        for (int y = 0; y < kHeight / 2; ++y) {
            for (int x = 0; x < kWidth / 2; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = static_cast<std::uint8_t>(64 + n * 4);
                frame->data[2][y * frame->linesize[2] + x] = static_cast<std::uint8_t>(192 - n * 4);
            }
        }
        // With a time base of 1/10, the frame number is the timestamp in tenths of a second.
        frame->pts = n;
        if (avcodec_send_frame(codec, frame) < 0 || !Drain(codec, format, stream, packet)) {
            return Fail("cannot encode");
        }
    }
    // A null frame starts draining, so the Drain that follows runs until the encoder reports EOF.
    avcodec_send_frame(codec, nullptr);
    if (!Drain(codec, format, stream, packet)) return Fail("cannot encode");
    // The trailer is written before the output is closed.
    av_write_trailer(format);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    avio_closep(&format->pb);
    avformat_free_context(format);
    return 0;
}
