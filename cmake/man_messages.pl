#!/usr/bin/perl
# Prints the message tables of a man page as plain text, for the Windows
# README.txt and for the test that holds the man pages to the programs' texts:
# what a message means is written once, in the man page.
#
#   perl cmake/man_messages.pl PAGE [TABLE]
#
# The tables are the parts of the page between the comment lines
# `.\" messages` and `.\" end of messages`; with TABLE (such as
# "exit status"), between `.\" TABLE` and `.\" end of TABLE`. They may use
# .TP (a message on its own line, its meaning indented below), .PP (a paragraph) and the font macros;
# anything else stops this script, so that no markup is silently lost. Italic
# words, the placeholders, show as <word>; in a meaning, bold text with Korean
# in it (another message) shows in double quotes.
use strict;
use warnings;
use open qw(:std :encoding(UTF-8));

my $width = 78;

# The escapes the tables use, as plain text.
my %escapes = ('-' => '-', '(aq' => "'", 'e' => '\\', '&' => '', ' ' => ' ');

sub Unescape {
    my ($text, $where) = @_;
    $text =~ s{\\(\(..|.)}{
        exists $escapes{$1} ? $escapes{$1} : die "$where: the escape \\$1 is not known here\n"
    }ge;
    return $text;
}

# The words of a macro line: quoted arguments, or runs without blanks (where
# "\ " is no blank).
sub Arguments {
    my ($line) = @_;
    my @words;
    while ($line =~ /\G\s*(?:"([^"]*)"|((?:\\.|[^\s\\])+))/gc) {
        push @words, defined $1 ? $1 : $2;
    }
    return @words;
}

# One input line as [text, joined, korean_bold]: joined when it ends in \c (no
# blank before the next line), korean_bold when bold text in it holds a
# character beyond ASCII.
sub Piece {
    my ($line, $where) = @_;
    my $joined = $line =~ s/\\c$//;
    my ($text, $korean_bold) = ('', 0);
    if ($line =~ /^\.([BIR]{1,2})(?:\s+(.*))?$/) {
        my ($fonts, $rest) = ($1, $2 // '');
        my @words = Arguments($rest);
        @words = (join(' ', @words)) if length($fonts) == 1;
        for my $i (0 .. $#words) {
            my $font = substr($fonts, $i % length($fonts), 1);
            my $word = Unescape($words[$i], $where);
            if ($font eq 'B' && $word =~ /[^\x00-\x7f]/) {
                $korean_bold = 1;
                # Beside roman text, only the bold word is the message.
                $word = "\x{1}$word\x{2}" if $fonts =~ /R/;
            }
            $text .= $font eq 'I' ? "<$word>" : $word;
        }
        # Another message, marked, so that Join can quote it.
        $text = "\x{1}$text\x{2}" if $korean_bold && $fonts !~ /R/;
    } elsif ($line =~ /^\./) {
        die "$where: the request \"$line\" is not known here\n";
    } else {
        $text = Unescape($line, $where);
    }
    return [$text, $joined, $korean_bold];
}

# Pieces as one run of text; quote: another message (korean bold) in quotes.
sub Join {
    my ($pieces, $quote) = @_;
    my $text = '';
    my $joined = 1;
    for my $piece (@$pieces) {
        my ($part, $next_joined) = @$piece;
        if ($quote) {
            # A quoted message is not broken across lines.
            $part =~ s{\x{1}(.*?)\x{2}}{my $m = $1; $m =~ s/ /\x{a0}/g; "\"$m\""}ge;
        } else {
            $part =~ s/[\x{1}\x{2}]//g;
        }
        $text .= ($joined ? '' : ' ') . $part;
        $joined = $next_joined;
    }
    $text =~ s/^[ \t]+|[ \t]+$//g;
    return $text;
}

# Columns on a terminal: Hangul and the other wide characters take two.
sub Columns {
    my ($text) = @_;
    my $wide = () = $text =~ /[\x{1100}-\x{115f}\x{2e80}-\x{a4cf}\x{ac00}-\x{d7a3}\x{f900}-\x{faff}\x{ff00}-\x{ff60}]/g;
    return length($text) + $wide;
}

sub Fill {
    my ($text, $indent) = @_;
    my ($out, $line) = ('', '');
    for my $word (grep { $_ ne "" } split(/[ \t\n]+/, $text)) {
        if ($line ne '' && Columns("$indent$line $word") > $width) {
            $out .= "$indent$line\n";
            $line = $word;
        } else {
            $line = $line eq '' ? $word : "$line $word";
        }
    }
    $out .= "$indent$line\n" if $line ne '';
    $out =~ s/\x{a0}/ /g;
    return $out;
}

# The tables of the page as [kind, pieces...] items: kind is 'term', 'meaning'
# or 'paragraph'.
sub Items {
    my ($page, $table) = @_;
    open(my $in, '<', $page) or die "$page: $!\n";
    my ($inside, $blocks, @items) = (0, 0);
    my $expect_term = 0;
    while (my $line = <$in>) {
        chomp $line;
        my $where = "$page:$.";
        if ($line =~ /^\.\\"\s*\Q$table\E\s*$/) {
            die "$where: a table starts inside a table\n" if $inside;
            ($inside, $blocks) = (1, $blocks + 1);
            push @items, ['break'] if @items;
            next;
        }
        if ($line =~ /^\.\\"\s*end of \Q$table\E\s*$/) {
            die "$where: a table ends that has not started\n" unless $inside;
            $inside = 0;
            next;
        }
        next if !$inside || $line =~ /^\.\\"/;
        if ($line eq '.TP') {
            $expect_term = 1;
        } elsif ($line eq '.PP') {
            push @items, ['paragraph'];
        } elsif ($expect_term) {
            push @items, ['term', Piece($line, $where)], ['meaning'];
            $expect_term = 0;
        } else {
            die "$where: text outside an entry or a paragraph\n" unless @items && $items[-1][0] ne 'break';
            push @{$items[-1]}, Piece($line, $where);
        }
    }
    die "$page: a table has no end\n" if $inside;
    die "$page: no table of $table\n" unless $blocks;
    return @items;
}

my $page = shift @ARGV or die "usage: $0 PAGE [TABLE]\n";
my $table = shift @ARGV // 'messages';
my $text = '';
for my $item (Items($page, $table)) {
    my ($kind, @pieces) = @$item;
    if ($kind eq 'meaning' && !@pieces) {
        die "$page: an entry without its meaning\n";
    }
    if ($kind eq 'term') {
        $text .= "  " . Join(\@pieces, 0) . "\n";
    } elsif ($kind eq 'meaning') {
        $text .= Fill(Join(\@pieces, 1), ' ' x 6);
    } elsif ($kind eq 'paragraph') {
        $text .= "\n" . Fill(Join(\@pieces, 1), '  ') . "\n";
    } else {
        $text .= "\n";
    }
}
$text =~ s/\n{3,}/\n\n/g;
$text =~ s/^\n+//;
print $text;
