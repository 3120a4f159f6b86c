// Option scanner exported under the standard names, so it replaces the system
// library's scanner for the whole process. The declarations match the system
// headers' exactly; include this header instead of <getopt.h>, never both
// (<unistd.h> alongside is fine).
#ifndef VANDREL_CLI_GETOPT_H
#define VANDREL_CLI_GETOPT_H

#if defined(_GETOPT_H) || defined(_GETOPT_EXT_H)
#error "cli/getopt.h and <getopt.h> must not be included together"
#endif

extern "C" {

// Long option record; an element whose name is null ends the array.
struct option {
  const char *name;
  int has_arg;  // no_argument, required_argument or optional_argument
  int *flag;    // when set, val is stored through it and 0 is returned
  int val;
};

#define no_argument 0
#define required_argument 1
#define optional_argument 2

extern char *optarg;  // value of the option just returned, or null
extern int optind;    // next element to scan; 0 restarts scanning
extern int opterr;    // nonzero: print messages for errors
extern int optopt;    // option character of the last error; 0 for long options

int getopt(int argc, char *const *argv, const char *optstring) noexcept;
int getopt_long(int argc, char *const *argv, const char *optstring, const struct option *longopts,
                int *longindex) noexcept;
int getopt_long_only(int argc, char *const *argv, const char *optstring,
                     const struct option *longopts, int *longindex) noexcept;
}

#endif
