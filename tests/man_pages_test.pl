#!/usr/bin/perl
# The man pages' tables of messages against the programs, in the build's code
# page: every console text that a program holds (its binary contains the text's
# bytes) is shown in the tables of that program's page, and every message that
# the tables show, as an entry or quoted in a meaning, that program holds.
#
#   perl man_pages_test.pl CHARSET PRINT_TEXTS BIN_DIR SOURCE_DIR
use strict;
use warnings;
use Encode qw(decode encode);
binmode(STDOUT, ':encoding(UTF-8)');

my ($charset, $print_texts, $bin_dir, $root) = @ARGV;
die "usage: $0 CHARSET PRINT_TEXTS BIN_DIR SOURCE_DIR\n" unless defined $root;

sub Slurp {
    my ($command_or_file, $is_command) = @_;
    my $h;
    if ($is_command) {
        open($h, '-|', @$command_or_file) or die "@$command_or_file: $!\n";
    } else {
        open($h, '<:raw', $command_or_file) or die "$command_or_file: $!\n";
    }
    local $/;
    my $bytes = <$h>;
    close($h) or die "$command_or_file: failed\n";
    return $bytes // '';
}

sub HasWide { return $_[0] =~ /[^\x00-\x7f]/ }

# A printf conversion, such as %d, %s, %.2f or the %ld of PRId64.
my $conversion = qr/%[-+ #0]*\d*(?:\.\d+)?(?:hh|h|ll|l|j|z|t|L)?[diouxXeEfgGcs]/;

sub Collapse {
    my ($text) = @_;
    $text =~ s/\s+/ /g;
    $text =~ s/^ | $//g;
    return $text;
}

# The texts as the build writes them: name => bytes.
my %texts;
for my $record (split /\0/, Slurp([$print_texts], 1)) {
    my ($name, $bytes) = split /\t/, $record, 2;
    $texts{$name} = $bytes;
}
die "$print_texts printed only " . keys(%texts) . " texts\n" if keys(%texts) < 10;

my $failures = 0;
sub Fail {
    print "FAIL: @_\n";
    $failures++;
}

# True when the program's binary holds every wide part of the text's line
# (the parts between printf conversions), and the line has one.
sub Holds {
    my ($binary, $line) = @_;
    my @wide = grep { HasWide($_) } split $conversion, $line;
    return @wide && !grep { index($binary, $_) < 0 } @wide;
}

# The line of a text as a pattern for the tables: a conversion stands for one
# word of the page (a placeholder such as <N>).
sub Pattern {
    my ($line) = @_;
    my @parts = split $conversion, Collapse($line), -1;
    s/%%/%/g for @parts;
    return join('\S+', map { quotemeta } @parts);
}

for my $program (qw(moorage tugline regatta)) {
    my $page = "$root/docs/man/$program.1";
    my $binary = Slurp("$bin_dir/$program", 0);
    my $tables = decode('UTF-8', Slurp([$^X, "$root/cmake/man_messages.pl", $page], 1));
    # Prose that the code page cannot write is no message: shown as "?".
    my $tables_bytes = Collapse(encode($charset, $tables, sub { '?' }));

    my $held = 0;
    for my $name (sort keys %texts) {
        for my $line (split /\n/, $texts{$name}) {
            next unless Holds($binary, $line);
            $held++;
            my $pattern = Pattern($line);
            Fail("$program prints $name, which the tables of $program.1 do not show: "
                 . decode($charset, $line)) unless $tables_bytes =~ /$pattern/;
        }
    }
    Fail("$program holds none of the texts: is it built for $charset?") unless $held;

    # The messages of the tables: each entry (a line with its meaning indented
    # below), and each message quoted in a meaning.
    my @messages = $tables =~ /^  (\S.*)\n      \S/mg;
    push @messages, grep { HasWide($_) } Collapse($tables) =~ /"([^"]+)"/g;
    for my $message (@messages) {
        for my $part (grep { HasWide($_) } split /<[^<>]*>/, $message) {
            my $bytes = eval { encode($charset, $part, Encode::FB_CROAK) };
            # perror writes the ": " after its prefix itself.
            next if defined $bytes && (index($binary, $bytes) >= 0
                                       || $bytes =~ /^(.+): $/s && index($binary, $1) >= 0);
            Fail("$program.1 shows \"$message\", which $program does not print ($charset)");
            last;
        }
    }
    printf "%s: %d text lines held, %d messages shown in %s.1\n",
        $program, $held, scalar(@messages), $program;
}
exit($failures ? 1 : 0);
