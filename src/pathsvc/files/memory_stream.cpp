/*
 * Builds streams whose bytes live in a heap string instead of a file; written text waits in the
 * stream's buffer, so taking or viewing it flushes first.
 */
#include "pathsvc/files/memory_stream.h"

#include "pathsvc/files/stream_state.h"

namespace tamble {

using namespace streams;

tstream* ts_open_memory(const char* mode)
{
    open_request rq;
    if (parse_mode(mode, rq) != 0 || rq.access == 'r')
        return nullptr;
    tstream* s = new tstream;
    s->slot = 0;  // no descriptor and no slot of the stream table
    s->text = rq.text;
    s->memory = new std::string;
    s->buf = take_buffer();
    return s;
}

tstream* ts_open_text(std::string bytes, const char* mode)
{
    open_request rq;
    if (parse_mode(mode, rq) != 0 || rq.access != 'r')
        return nullptr;
    tstream* s = new tstream;
    s->slot = 0;
    s->text = rq.text;
    s->reading = true;
    s->regular = true;
    s->memory = new std::string(std::move(bytes));
    s->buf = take_buffer();
    return s;
}

std::string ts_memory_take(tstream* s)
{
    std::string taken;
    // A stream that is not over memory and a failed flush both give an empty string, just as when
    // nothing was written.
    if (s->memory == nullptr || flush_out(s) != 0)
        return taken;
    taken.swap(*s->memory);
    return taken;
}

std::string_view ts_memory_view(tstream* s)
{
    if (s->memory == nullptr || flush_out(s) != 0)
        return {};
    return *s->memory;
}

void ts_memory_clear(tstream* s)
{
    if (s->memory != nullptr && !s->reading) {
        s->memory->clear();
        // Without this, text still waiting would reach the emptied string at the next flush.
        s->end = 0;  // and what waits in the buffer
    }
}

}  // namespace tamble
