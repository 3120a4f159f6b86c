#include "app/trc_writer.h"

#include <math.h>
#include <stdlib.h>

#include "runtime/format.h"
#include "runtime/msglog.h"

enum { LINE_CAPACITY = 256, OPEN_WRITE_TRUNCATE = 6 };

#define LOG_ERROR(...)                                   \
    do {                                                 \
        if (msglog_output_level <= 5)                    \
            msglog_write(5, nullptr, __VA_ARGS__);       \
    } while (0)

static bool write_line_buffer(trc_writer* w)
{
    int64_t n = sstr_len(&w->line);
    return strm_write(w->output, sstr_data(&w->line), (uint64_t)n) == n;
}

static void clear_line(trc_writer* w)
{
    sstr_resize(&w->line, 0, 0);
}

// ";$STARTTIME=" holds the start as a day number counted from 1899-12-30 with
// exactly ten fraction digits. The fraction is rounded here, not by the
// formatter, so that a fraction rounding up to a whole day carries into the
// day number.
static bool append_start_time(trc_writer* w)
{
    double days = w->start_time / 86400.0 + 25569.0;
    if (!(days >= 0.0 && days < 1e15))
        return false;
    double whole = floor(days);
    unsigned long day = (unsigned long)whole;
    unsigned long long fraction = (unsigned long long)llround((days - whole) * 1e10);
    if (fraction >= 10000000000ULL) {
        day += 1;
        fraction -= 10000000000ULL;
    }
    return sstr_append_format(&w->line, ";$STARTTIME=%5lu.%010llu\n", day, fraction) > 0;
}

static bool write_header(trc_writer* w, const char* version_line, const char* columns_line)
{
    clear_line(w);
    sstr_append_format(&w->line, "%s", version_line);
    bool ok = append_start_time(w);
    if (ok && columns_line)
        sstr_append_format(&w->line, "%s", columns_line);
    if (!ok || !write_line_buffer(w)) {
        LOG_ERROR("Could not write CAN header");
        return false;
    }
    return true;
}

bool trc_header_v1(trc_writer* w)
{
    return write_header(w, ";$FILEVERSION=1.1\n", nullptr);
}

bool trc_header_v2(trc_writer* w)
{
    return write_header(w, ";$FILEVERSION=2.1\n", ";$COLUMNS=N,O,T,B,I,d,L,D\n");
}

static double offset_ms(const trc_writer* w, const BusFrame* f)
{
    return (f->time - w->start_time) * 1000.0;
}

static void append_data(trc_writer* w, const BusFrame* f)
{
    sstr_append_hex(&w->line, sstr_cstr(&f->data), sstr_len(&f->data), ' ', true);
}

bool trc_line_v1(trc_writer* w, const BusFrame* f)
{
    // Format 1.1 has no CAN FD frames.
    if (f->can.edl)
        return true;
    clear_line(w);
    const char* format = f->can.ide ? "%6lld) %11.1f %s    %08X %d  "
                                    : "%6lld) %11.1f %s        %04X %d  ";
    sstr_append_format(&w->line, format, (long long)w->record_counter++, offset_ms(w, f),
                       f->can.dir ? "Tx" : "Rx", (unsigned)(f->id & 0x1FFFFFFF), (int)f->can.dlc);
    if (f->can.rtr)
        sstr_append_format(&w->line, "RTR");
    else
        append_data(w, f);
    sstr_append_format(&w->line, "\n");
    if (!write_line_buffer(w)) {
        LOG_ERROR("Could not write CAN data");
        return false;
    }
    return true;
}

static const char* type_code_v2(const BusFrameCan* can)
{
    if (can->edl) {
        if (can->esi && can->brs)
            return "BI";
        if (can->brs)
            return "FB";
        if (can->esi)
            return "FE";
        return "FD";
    }
    return can->rtr ? "RR" : "DT";
}

bool trc_line_v2(trc_writer* w, const BusFrame* f)
{
    clear_line(w);
    const char* format = f->can.ide ? "%7lld %13.3f %s %d %08X %s %d"
                                    : "%7lld %13.3f %s %d     %04X %s %d";
    sstr_append_format(&w->line, format, (long long)w->record_counter++, offset_ms(w, f),
                       type_code_v2(&f->can), (int)f->channel, (unsigned)(f->id & 0x1FFFFFFF),
                       f->can.dir ? "Tx" : "Rx", (int)f->can.dlc);
    sstr_append_format(&w->line, f->can.dlc < 10 ? "    " : "   ");
    if (!f->can.rtr)
        append_data(w, f);
    sstr_append_format(&w->line, "\n");
    return write_line_buffer(w);
}

static bool trc_handle_record(record_sink* sink, const BusFrame* f)
{
    trc_writer* w = (trc_writer*)sink;
    if (!w || !f)
        return false;
    if (f->type != BusFrameType::CanDataFrame && f->type != BusFrameType::CanRemoteFrame)
        return true;
    if (!w->output)
        return false;
    if (!w->header_written) {
        w->start_time = f->time;
        if (!w->write_header(w))
            return false;
        w->header_written = true;
    }
    return w->write_line(w, f);
}

static bool trc_new_file(record_sink* sink, const InputFileInfo* info)
{
    trc_writer* w = (trc_writer*)sink;
    if (!w || !info)
        return false;
    if (w->output) {
        strm_close(w->output);
        w->output = nullptr;
    }
    w->created_output = false;
    w->output_kept = false;
    w->header_written = false;
    w->start_time = NAN;
    w->record_counter = 1;
    sstr_resize(&w->output_path, 0, 0);
    if (!sstr_append(&w->output_path, sstr_cstr(&info->output_base), sstr_len(&info->output_base)) ||
        !sstr_append(&w->output_path, "_CAN.trc", 8))
        return false;
    // Inputs that differ only in extension (a.mf4, a.MFE) share one trace name;
    // truncating the first one's trace would lose its frames.
    if (password_table_find(&w->kept_paths, sstr_cstr(&w->output_path), sstr_len(&w->output_path))) {
        LOG_ERROR("Output file for CAN already written in this run: %s", sstr_data(&w->output_path));
        return false;
    }
    w->output = fsys_open(w->fs, sstr_data(&w->output_path), sstr_len(&w->output_path),
                          OPEN_WRITE_TRUNCATE);
    if (!w->output) {
        LOG_ERROR("Could not open output file for CAN: %s", sstr_data(&w->output_path));
        return false;
    }
    w->created_output = true;
    return true;
}

static void remember_kept_path(trc_writer* w)
{
    sstr key{};
    sstr no_password{};
    if (!sstr_assign(&key, sstr_cstr(&w->output_path), sstr_len(&w->output_path)) ||
        !password_table_insert(&w->kept_paths, &key, &no_password)) {
        sstr_drop(&key);
        sstr_drop(&no_password);
    }
}

static bool trc_end_file(record_sink* sink, const InputFileInfo*)
{
    trc_writer* w = (trc_writer*)sink;
    if (!w)
        return false;
    bool result = true;
    if (w->output) {
        if (strm_close(w->output) != 0) {
            LOG_ERROR("Could not close CAN file");
            result = false;
        }
        w->output = nullptr;
    }
    w->output_kept = false;
    if (w->header_written && w->record_counter != 1) {
        w->created_output = false;
        w->output_kept = true;
        remember_kept_path(w);
        return result;
    }
    // Only a file this writer created may be removed: after a failed open the
    // path may belong to someone else.
    if (!w->created_output)
        return false;
    w->created_output = false;
    if (!fsys_remove(w->fs, sstr_data(&w->output_path), sstr_len(&w->output_path))) {
        LOG_ERROR("Could not remove CAN file");
        return false;
    }
    return result;
}

static bool trc_output_kept(record_sink* sink)
{
    return sink && ((trc_writer*)sink)->output_kept;
}

static const record_sink_ops trc_writer_ops = {trc_handle_record, trc_new_file, trc_end_file, trc_output_kept};

trc_writer* trc_writer_new(fsys* fs, int version)
{
    if (version != 1 && version != 2)
        return nullptr;
    trc_writer* w = (trc_writer*)calloc(1, sizeof *w);
    if (!w)
        return nullptr;
    record_sink_init((record_sink*)w);
    w->ops = &trc_writer_ops;
    w->fs = fs;
    w->write_header = version == 1 ? trc_header_v1 : trc_header_v2;
    w->write_line = version == 1 ? trc_line_v1 : trc_line_v2;
    w->start_time = NAN;
    w->record_counter = 1;
    if (!sstr_reserve(&w->line, LINE_CAPACITY)) {
        free(w);
        return nullptr;
    }
    return w;
}

void trc_writer_free(trc_writer* w)
{
    if (!w)
        return;
    if (w->output)
        strm_close(w->output);
    sstr_drop(&w->output_path);
    sstr_drop(&w->line);
    password_table_free(&w->kept_paths);
    free(w);
}
