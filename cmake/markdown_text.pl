#!/usr/bin/perl
# Prints a Markdown page of ours (docs/ssh.md) as plain text for the Windows
# ZIP, where it is read in Notepad: a heading underlined, a link as its words
# alone (the files it points to are not in the ZIP), no code or emphasis
# marks (code with a blank in it in double quotes); indented examples and list
# items stay as they are.
#
#   perl cmake/markdown_text.pl PAGE
#
# Anything else of Markdown (tables, fenced code, images, HTML) stops it, so
# that no markup reaches a reader silently.
use strict;
use warnings;
use open qw(:std :encoding(UTF-8));

my ($page) = @ARGV;
die "usage: markdown_text.pl PAGE\n" unless defined $page;
open(my $in, '<', $page) or die "$page: $!\n";
while (my $line = <$in>) {
    chomp $line;
    my $where = "$page:$.";
    die "$where: fenced code, tables, images and HTML are not rendered here\n"
        if $line =~ /^\s*(```|\|)/ || $line =~ /!\[|<[a-zA-Z\/]/;
    # An indented example keeps every character.
    if ($line =~ /^    /) {
        print "$line\n";
        next;
    }
    $line =~ s/\[([^\]]*)\]\([^)]*\)/$1/g;
    $line =~ s/\*\*([^*]+)\*\*/$1/g;
    # A command in running text stays one in double quotes; a word stands bare.
    $line =~ s/`([^`]*)`/my $code = $1; $code =~ m{ } ? "\"$code\"" : $code/ge;
    die "$where: a Markdown mark is left: $line\n" if $line =~ /[`]|\]\(|\*\*/;
    if ($line =~ /^(#{1,2}) (.+)$/) {
        my ($level, $title) = (length($1), $2);
        print "$title\n", ($level == 1 ? '=' : '-') x length($title), "\n";
        next;
    }
    die "$where: headings below the second level are not rendered here\n" if $line =~ /^#/;
    print "$line\n";
}
