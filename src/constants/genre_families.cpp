/*
 * Groups genre names into families and answers three things from that grouping: the family of a
 * genre, the full list of names, and the names that contain a text. The families are built once on
 * first use, then flattened once into a list of entries with lower-cased names, which the lookup,
 * the listing and the search all walk from the front. A name listed by several families keeps one
 * entry for each of them, so the lookup settles on the first while the listing and the search
 * repeat it.
 */
#include "constants/genre_families.h"

#include <initializer_list>

namespace {

// Family order and the order within each family are the order of every listing, and decide the
// family of a name that several families list: the first family wins.
OrderedMap<QStringList> buildGenreFamilies() {
    OrderedMap<QStringList> families;
    // Turns one family's literals into a list and stores it under the family's name. The texts are
    // UTF-16 literals ending in zero, which is how fromUtf16 finds their length, and accented
    // names need no further decoding.
    const auto add = [&families](const char16_t* family, std::initializer_list<const char16_t*> names) {
        QStringList list;
        list.reserve(qsizetype(names.size()));
        for (const char16_t* name : names) {
            list.append(QString::fromUtf16(name));
        }
        families.insert(QString::fromUtf16(family), list);
    };
    // Dub Techno is also listed under Reggae & Dub. As this family stands first, the lookup gives
    // Techno for it and for every other name here.
    add(u"Techno", {u"Techno",           u"Minimal Techno",    u"Detroit Techno",
                    u"Hard Techno",      u"Industrial Techno", u"Acid Techno",
                    u"Melodic Techno",   u"Peak Time Techno",  u"Dub Techno",
                    u"Dark Techno",      u"Hypnotic Techno",   u"Berlin Techno",
                    u"Raw Techno",       u"Tribal Techno",     u"Atmospheric Techno",
                    u"Mental Techno",    u"Bleep Techno",      u"Ambient Techno",
                    u"Broken Techno",    u"Schranz",           u"Birmingham Techno",
                    u"Warehouse Techno", u"Rave Techno"});
    // Four names come back in later families: Speed Garage in UK Sound, Disco House in Disco &
    // Funk, and Afro House and Tribal House in African. All four resolve to House, and would
    // change family if this block were moved below those.
    add(u"House", {u"House",          u"Deep House",     u"Tech House",   u"Progressive House",
                   u"Minimal House",  u"Electro House",  u"Acid House",   u"Chicago House",
                   u"Afro House",     u"Funky House",    u"Tribal House", u"Soulful House",
                   u"Jackin House",   u"Latin House",    u"Disco House",  u"French House",
                   u"Future House",   u"Melodic House",  u"Bass House",   u"Organic House",
                   u"Italo House",    u"Balearic House", u"Garage House", u"Piano House",
                   u"Vocal House",    u"Filter House",   u"Microhouse",   u"Lo-Fi House",
                   u"Outsider House", u"Ghetto House",   u"Hard House",   u"NRG",
                   u"Speed Garage",   u"Mainroom House"});
    // Hard Trance is shared with Hard Dance and resolves to Trance because this block comes
    // earlier.
    add(u"Trance", {u"Trance",           u"Progressive Trance", u"Psytrance",
                    u"Uplifting Trance", u"Vocal Trance",       u"Goa Trance",
                    u"Tech Trance",      u"Hard Trance",        u"Full On",
                    u"Darkpsy",          u"Forest Psy",         u"Hi-Tech",
                    u"Suomisaundi",      u"Nitzhonot",          u"Dream Trance",
                    u"Euro Trance",      u"Epic Trance",        u"Balearic Trance",
                    u"Acid Trance",      u"Classic Trance",     u"Anjunabeats Style",
                    u"Trouse",           u"Big Room Trance"});
    // The short and the long form are different texts to the search: "dnb" finds Intelligent DnB
    // and Minimal DnB but not Liquid Drum & Bass, and "drum & bass" finds the reverse.
    add(u"Drum & Bass",
        {u"Drum & Bass", u"Liquid Drum & Bass", u"Neurofunk", u"Jump Up", u"Jungle", u"Darkstep", u"Techstep",
         u"Ragga Jungle", u"Intelligent DnB", u"Atmospheric DnB", u"Rollers", u"Halftime", u"Minimal DnB",
         u"Crossbreed", u"Drumfunk", u"Sambass", u"Jazzstep", u"Liquid Funk", u"Dancefloor DnB"});
    // The lookup compares with the names inside a family, not with the family's own name. "Drum &
    // Bass" is found because it is also a name in its list, while "Dubstep & Bass" gives no family
    // and "Dubstep" gives this one.
    add(u"Dubstep & Bass", {u"Dubstep", u"Brostep", u"Deep Dubstep", u"Riddim", u"Tearout", u"Bass Music",
                            u"Future Bass", u"Wave", u"Deathstep", u"Melodic Dubstep", u"Chillstep",
                            u"Post-Dubstep", u"Purple Sound", u"Hybrid Trap", u"Color Bass"});
    // Speed Garage is listed here for the family's own listing only; the lookup stops at House
    // before it gets this far.
    add(u"UK Sound", {u"UK Garage", u"2-Step", u"Speed Garage", u"Bassline", u"UK Funky", u"Grime",
                      u"UK Bass", u"Night Bass", u"Breaks", u"Breakbeat", u"Big Beat", u"Nu Skool Breaks",
                      u"Progressive Breaks", u"Florida Breaks", u"Broken Beat"});
    // Hard Trance resolves to Trance, so of the names here it is the one the lookup never answers
    // with Hard Dance. Plain "Hardcore" belongs here, while "Hardcore Punk" is a separate name
    // under Punk.
    add(u"Hard Dance",
        {u"Hardstyle", u"Hardcore", u"Gabber", u"Happy Hardcore", u"Frenchcore", u"Terrorcore", u"Speedcore",
         u"Industrial Hardcore", u"Rawstyle", u"Euphoric Hardstyle", u"Hard Trance", u"Hard NRG", u"Freeform",
         u"UK Hardcore", u"Makina", u"Hardtek", u"Tribe", u"Uptempo Hardcore"});
    // A space makes another name: "Electro Pop" and "Electro Clash" resolve to Electro, but
    // "Electropop" and "Electroclash" are found under Alternative & Indie. Joining or splitting
    // such a word therefore moves tracks to another family.
    add(u"Electro",
        {u"Electro", u"Electro Clash", u"Electropunk", u"Electro Pop", u"Detroit Electro", u"Freestyle",
         u"Miami Bass", u"Ghetto Tech", u"Booty Bass", u"Electronica", u"Art Electronica"});
    // Funk and P-Funk are repeated in R&B & Soul and resolve to this family. Disco House goes the
    // other way, as House has already claimed it.
    add(u"Disco & Funk", {u"Disco", u"Nu Disco", u"Italo Disco", u"Funk", u"Boogie", u"Space Disco",
                          u"Cosmic Disco", u"Euro Disco", u"Hi-NRG", u"Post-Disco", u"Disco Polo", u"P-Funk",
                          u"G-Funk", u"Electro Funk", u"Synth Funk", u"Disco House"});
    // Drone, Glitch and Microsound are repeated in Experimental and resolve here. Field Recordings
    // differs by one letter from the Field Recording of Spoken & Other: the lookup keeps the two
    // apart, while a search for "field recording" returns both.
    add(u"Ambient & Downtempo",
        {u"Ambient", u"Dark Ambient", u"Drone", u"Downtempo", u"Chillout", u"Lounge", u"IDM", u"Glitch",
         u"Experimental Electronic", u"Microsound", u"Isolationism", u"Space Music", u"New Age Electronic",
         u"Psybient", u"Psychill", u"Tribal Ambient", u"Field Recordings"});
    // Electro Pop already resolves to Electro. Dance Pop is repeated in Pop and resolves here,
    // since this block is added before it.
    add(u"EDM & Festival", {u"EDM", u"Big Room", u"Festival Progressive", u"Bounce", u"Melbourne Bounce",
                            u"Dutch House", u"Moombahton", u"Moombahcore", u"Tropical House", u"Slap House",
                            u"Brazilian Bass", u"Future Bounce", u"Electro Pop", u"Dance Pop"});
    // The one-word Synthpop resolves here, the two-word Synth Pop to Alternative & Indie. A search
    // for "synth" finds both, as it needs only a part of the name.
    add(u"Synthwave & Retro",
        {u"Synthwave", u"Retrowave", u"Darksynth", u"Outrun", u"Dreamwave", u"Chillwave", u"Vaporwave",
         u"Future Funk", u"Sovietwave", u"Synthpop", u"Italo Brutalo", u"Cyberpunk"});
    // Darkwave and Coldwave are repeated in Alternative & Indie and resolve here. Futurepop is not
    // the Future Pop listed under Pop, so each keeps its own family.
    add(u"Industrial & EBM",
        {u"Industrial", u"EBM", u"Dark Electro", u"Aggrotech", u"Futurepop", u"Harsh EBM", u"Old School EBM",
         u"Minimal Wave", u"Coldwave", u"Witch House", u"Darkwave", u"Ethereal Wave", u"Post-Industrial"});
    // Search results follow the order of the table, not how well a name fits: "trap" returns
    // Hybrid Trap from Dubstep & Bass first, then Trap from this list, then Trap Latino and Latin
    // Trap.
    add(u"Hip Hop", {u"Hip Hop",
                     u"Rap",
                     u"Boom Bap",
                     u"Trap",
                     u"Drill",
                     u"UK Drill",
                     u"Brooklyn Drill",
                     u"Chicago Drill",
                     u"Mumble Rap",
                     u"Cloud Rap",
                     u"Emo Rap",
                     u"Alternative Hip Hop",
                     u"Underground Hip Hop",
                     u"Conscious Hip Hop",
                     u"Political Hip Hop",
                     u"Gangsta Rap",
                     u"West Coast Hip Hop",
                     u"East Coast Hip Hop",
                     u"Southern Hip Hop",
                     u"Dirty South",
                     u"Crunk",
                     u"Snap Music",
                     u"Hyphy",
                     u"Phonk",
                     u"Horrorcore",
                     u"Hardcore Hip Hop",
                     u"Jazz Rap",
                     u"Lo-Fi Hip Hop",
                     u"Abstract Hip Hop",
                     u"Trip Hop",
                     u"Instrumental Hip Hop",
                     u"Turntablism"});
    // Reggaeton is listed by four families: this one, Reggae & Dub, Caribbean and Latin. It
    // resolves to Latin Urban only because this block precedes the other three; the same holds for
    // Dembow against Caribbean.
    add(u"Latin Urban", {u"Reggaeton", u"Trap Latino", u"Dembow", u"Perreo", u"Latin Trap", u"Spanish Drill",
                         u"Urbano Latino", u"Neo Perreo"});
    // Blues Rock, Folk Rock, Country Rock and Latin Rock are repeated under Blues, Country & Folk
    // and Latin, and all resolve to Rock. Moving this block below those families would hand the
    // four names over to them.
    add(u"Rock", {u"Rock",        u"Classic Rock",     u"Hard Rock",        u"Soft Rock",
                  u"Blues Rock",  u"Southern Rock",    u"Heartland Rock",   u"Arena Rock",
                  u"Glam Rock",   u"Psychedelic Rock", u"Progressive Rock", u"Art Rock",
                  u"Space Rock",  u"Krautrock",        u"Stoner Rock",      u"Desert Rock",
                  u"Garage Rock", u"Surf Rock",        u"Rockabilly",       u"Rock and Roll",
                  u"Roots Rock",  u"Americana Rock",   u"Folk Rock",        u"Country Rock",
                  u"Celtic Rock", u"Latin Rock",       u"Chicano Rock"});
    // Stands between two families it overlaps. Darkwave and Coldwave have already gone to
    // Industrial & EBM, while Indie Pop, Synth Pop, Electropop, Chamber Pop, Baroque Pop and Power
    // Pop are taken here before Pop lists them again.
    add(u"Alternative & Indie",
        {u"Alternative Rock",    u"Indie Rock",   u"Indie Pop",    u"Britpop",     u"Shoegaze",
         u"Dream Pop",           u"Noise Pop",    u"Lo-Fi",        u"Slowcore",    u"Sadcore",
         u"Post-Rock",           u"Math Rock",    u"Noise Rock",   u"No Wave",     u"Post-Punk",
         u"Gothic Rock",         u"Darkwave",     u"Coldwave",     u"New Wave",    u"Synth Pop",
         u"Electropop",          u"Indietronica", u"Electroclash", u"Dance-Punk",  u"Post-Punk Revival",
         u"Garage Rock Revival", u"Twee Pop",     u"Chamber Pop",  u"Baroque Pop", u"Jangle Pop",
         u"Power Pop",           u"College Rock", u"Madchester",   u"Baggy",       u"C86"});
    // Grindcore, Pop Punk and Ska Punk are repeated in Metal, Pop and Reggae & Dub and resolve
    // here. The word "Punk" alone is not in the list, so the lookup gives no family for it.
    add(u"Punk", {u"Punk Rock",    u"Hardcore Punk", u"Post-Hardcore", u"Melodic Hardcore", u"Straight Edge",
                  u"Crust Punk",   u"D-Beat",        u"Grindcore",     u"Powerviolence",    u"Screamo",
                  u"Emo",          u"Pop Punk",      u"Skate Punk",    u"Street Punk",      u"Oi!",
                  u"Anarcho Punk", u"Folk Punk",     u"Cowpunk",       u"Psychobilly",      u"Horror Punk",
                  u"Deathrock",    u"Ska Punk",      u"Ska Core"});
    // Grindcore resolves to Punk, which comes first. As with Punk, the bare family name is no
    // entry: "Heavy Metal" resolves here and "Metal" gives no family, though a search for "metal"
    // finds the names that contain it.
    add(u"Metal", {u"Heavy Metal",
                   u"Thrash Metal",
                   u"Death Metal",
                   u"Black Metal",
                   u"Doom Metal",
                   u"Power Metal",
                   u"Speed Metal",
                   u"Progressive Metal",
                   u"Symphonic Metal",
                   u"Gothic Metal",
                   u"Folk Metal",
                   u"Viking Metal",
                   u"Pagan Metal",
                   u"Industrial Metal",
                   u"Nu Metal",
                   u"Alternative Metal",
                   u"Groove Metal",
                   u"Metalcore",
                   u"Deathcore",
                   u"Djent",
                   u"Post-Metal",
                   u"Sludge Metal",
                   u"Stoner Metal",
                   u"Drone Metal",
                   u"Avant-Garde Metal",
                   u"Technical Death Metal",
                   u"Melodic Death Metal",
                   u"Brutal Death Metal",
                   u"Slam Death Metal",
                   u"Atmospheric Black Metal",
                   u"Depressive Black Metal",
                   u"Symphonic Black Metal",
                   u"Blackgaze",
                   u"Funeral Doom",
                   u"Epic Doom",
                   u"Traditional Doom",
                   u"NWOBHM",
                   u"Glam Metal",
                   u"Hair Metal",
                   u"Crossover Thrash",
                   u"Grindcore",
                   u"Goregrind",
                   u"Pornogrind",
                   u"Mathcore",
                   u"Crust",
                   u"Noisegrind"});
    // Dance Pop, Pop Punk and the six names shared with Alternative & Indie resolve to those
    // earlier families. In turn this block takes K-Pop, J-Pop, C-Pop, Cantopop, Mandopop and City
    // Pop before Asian, and Latin Pop before Latin. Euro Pop and Europop are both listed, so
    // either spelling is found.
    add(u"Pop", {u"Pop",
                 u"Synth Pop",
                 u"Electropop",
                 u"Dance Pop",
                 u"Teen Pop",
                 u"Bubblegum Pop",
                 u"Power Pop",
                 u"Indie Pop",
                 u"Art Pop",
                 u"Experimental Pop",
                 u"Hyperpop",
                 u"Chamber Pop",
                 u"Baroque Pop",
                 u"Sophisti-Pop",
                 u"Sunshine Pop",
                 u"Yacht Rock",
                 u"Adult Contemporary",
                 u"Easy Listening",
                 u"Soft Pop",
                 u"Pop Rock",
                 u"Pop Punk",
                 u"Emo Pop",
                 u"K-Pop",
                 u"J-Pop",
                 u"C-Pop",
                 u"Cantopop",
                 u"Mandopop",
                 u"Latin Pop",
                 u"Euro Pop",
                 u"Europop",
                 u"Italo Pop",
                 u"City Pop",
                 u"Future Pop"});
    // Funk and P-Funk resolve to Disco & Funk. Gospel is repeated in Spoken & Other and resolves
    // here.
    add(u"R&B & Soul", {u"R&B",
                        u"Soul",
                        u"Neo Soul",
                        u"Contemporary R&B",
                        u"Alternative R&B",
                        u"PBR&B",
                        u"New Jack Swing",
                        u"Quiet Storm",
                        u"Motown",
                        u"Northern Soul",
                        u"Southern Soul",
                        u"Deep Soul",
                        u"Blue-Eyed Soul",
                        u"Philly Soul",
                        u"Chicago Soul",
                        u"Memphis Soul",
                        u"Psychedelic Soul",
                        u"Funk",
                        u"P-Funk",
                        u"Go-Go",
                        u"Doo-Wop",
                        u"Gospel",
                        u"Contemporary Gospel",
                        u"Urban Contemporary"});
    // Latin Jazz and Ethio-Jazz are repeated in Latin and African and resolve to Jazz. Hyphens
    // count in the comparison, so "ethio jazz" with a blank matches neither entry.
    add(u"Jazz", {u"Jazz",
                  u"Bebop",
                  u"Hard Bop",
                  u"Cool Jazz",
                  u"Modal Jazz",
                  u"Free Jazz",
                  u"Avant-Garde Jazz",
                  u"Fusion",
                  u"Jazz Fusion",
                  u"Jazz Funk",
                  u"Soul Jazz",
                  u"Acid Jazz",
                  u"Smooth Jazz",
                  u"Contemporary Jazz",
                  u"Nu Jazz",
                  u"Jazz House",
                  u"Electro Jazz",
                  u"Swing",
                  u"Big Band",
                  u"Dixieland",
                  u"New Orleans Jazz",
                  u"Chicago Jazz",
                  u"West Coast Jazz",
                  u"Third Stream",
                  u"Chamber Jazz",
                  u"Vocal Jazz",
                  u"Latin Jazz",
                  u"Afro-Cuban Jazz",
                  u"Bossa Nova Jazz",
                  u"Gypsy Jazz",
                  u"Ethio-Jazz",
                  u"Spiritual Jazz",
                  u"Post-Bop",
                  u"M-Base"});
    // Blues Rock is part of this listing but resolves to Rock.
    add(u"Blues",
        {u"Blues", u"Delta Blues", u"Chicago Blues", u"Electric Blues", u"Texas Blues", u"West Coast Blues",
         u"Memphis Blues", u"Piedmont Blues", u"Country Blues", u"Acoustic Blues", u"Blues Rock",
         u"British Blues", u"Jump Blues", u"Boogie Woogie", u"Soul Blues", u"Modern Blues"});
    // Country Rock and Folk Rock resolve to Rock. Americana is a name of its own here and is not
    // confused with the Americana Rock listed there, since the lookup compares whole names.
    add(u"Country & Folk", {u"Country",
                            u"Classic Country",
                            u"Outlaw Country",
                            u"Alt-Country",
                            u"Americana",
                            u"Country Rock",
                            u"Country Pop",
                            u"Bro-Country",
                            u"Country Rap",
                            u"Bluegrass",
                            u"Progressive Bluegrass",
                            u"Newgrass",
                            u"Old-Time",
                            u"Honky Tonk",
                            u"Western Swing",
                            u"Bakersfield Sound",
                            u"Nashville Sound",
                            u"Texas Country",
                            u"Red Dirt",
                            u"Folk",
                            u"Contemporary Folk",
                            u"Folk Rock",
                            u"Anti-Folk",
                            u"Freak Folk",
                            u"Psych Folk",
                            u"Neofolk",
                            u"Industrial Folk",
                            u"Celtic Folk",
                            u"British Folk",
                            u"American Folk",
                            u"Appalachian Folk",
                            u"Protest Folk",
                            u"Singer-Songwriter"});
    // Dub Techno, Ska Punk and Reggaeton resolve to Techno, Punk and Latin Urban. Dancehall is
    // repeated in Caribbean and resolves here.
    add(u"Reggae & Dub", {u"Reggae", u"Roots Reggae", u"Dub", u"Lovers Rock", u"Dancehall", u"Ragga",
                          u"Digital Reggae", u"Rocksteady", u"Ska", u"Two-Tone", u"Ska Punk",
                          u"Reggae Fusion", u"Reggaeton", u"Dub Techno", u"Digital Dub", u"Steppers"});
    // Salsa, Cumbia, Merengue, Bachata and Vallenato are repeated in Latin and resolve to
    // Caribbean, because this block is added first. Reggaeton, Dembow and Dancehall have already
    // gone to earlier families.
    add(u"Caribbean",
        {u"Soca", u"Calypso", u"Zouk", u"Compas", u"Merengue", u"Bachata", u"Salsa", u"Cumbia", u"Vallenato",
         u"Punta", u"Reggaeton", u"Dembow", u"Dancehall", u"Afrobeats Caribbean"});
    // Nine names of this list resolve elsewhere: five to Caribbean, and Reggaeton, Latin Pop,
    // Latin Rock and Latin Jazz to Latin Urban, Pop, Rock and Jazz. Lower-casing leaves accents in
    // place, so "forró" finds Forró and "forro" does not.
    add(u"Latin", {u"Latin",
                   u"Salsa",
                   u"Cumbia",
                   u"Cumbia Villera",
                   u"Cumbia Digital",
                   u"Bachata",
                   u"Merengue",
                   u"Vallenato",
                   u"Reggaeton",
                   u"Latin Pop",
                   u"Latin Rock",
                   u"Latin Jazz",
                   u"Bossa Nova",
                   u"MPB",
                   u"Samba",
                   u"Pagode",
                   u"Axé",
                   u"Forró",
                   u"Sertanejo",
                   u"Funk Carioca",
                   u"Baile Funk",
                   u"Tecnobrega",
                   u"Tango",
                   u"Tango Electrónico",
                   u"Nuevo Tango",
                   u"Ranchera",
                   u"Mariachi",
                   u"Norteño",
                   u"Banda",
                   u"Corridos",
                   u"Regional Mexicano",
                   u"Tejano",
                   u"Música Tropical",
                   u"Son Cubano",
                   u"Timba",
                   u"Bolero",
                   u"Trova",
                   u"Nueva Canción",
                   u"Andean",
                   u"Huayno",
                   u"Chicha"});
    // Afro House and Tribal House resolve to House and Ethio-Jazz to Jazz. Afrobeats and Afrobeat
    // are two entries; a search for "afrobeat" returns both, after the Afrobeats Caribbean of an
    // earlier family.
    add(u"African", {u"Afrobeats",
                     u"Afropop",
                     u"Afro House",
                     u"Amapiano",
                     u"Gqom",
                     u"Kwaito",
                     u"Highlife",
                     u"Hiplife",
                     u"Jùjú",
                     u"Fuji",
                     u"Afrobeat",
                     u"Mbalax",
                     u"Soukous",
                     u"Rumba Congolaise",
                     u"Ndombolo",
                     u"Coupé-Décalé",
                     u"Kuduro",
                     u"Kizomba",
                     u"Semba",
                     u"Bikutsi",
                     u"Makossa",
                     u"Benga",
                     u"Bongo Flava",
                     u"Taarab",
                     u"Gnawa",
                     u"Rai",
                     u"Chaabi",
                     u"Ethio-Jazz",
                     u"Shangaan Electro",
                     u"South African House",
                     u"Tribal House",
                     u"Afro Tech"});
    // The six names shared with Pop, from K-Pop to City Pop, resolve to Pop. Names listed only
    // here, such as K-Rock or T-Pop, resolve to Asian.
    add(u"Asian", {u"K-Pop",
                   u"K-Hip Hop",
                   u"K-R&B",
                   u"K-Rock",
                   u"K-Indie",
                   u"Trot",
                   u"J-Pop",
                   u"J-Rock",
                   u"Visual Kei",
                   u"Shibuya-kei",
                   u"City Pop",
                   u"Japanese Jazz",
                   u"Enka",
                   u"C-Pop",
                   u"Cantopop",
                   u"Mandopop",
                   u"C-Rock",
                   u"Chinese Hip Hop",
                   u"Bollywood",
                   u"Indian Pop",
                   u"Indian Classical",
                   u"Carnatic",
                   u"Hindustani",
                   u"Filmi",
                   u"Bhangra",
                   u"Indian Electronic",
                   u"Thai Pop",
                   u"T-Pop",
                   u"V-Pop",
                   u"Vietnamese Pop",
                   u"Indo Pop",
                   u"Dangdut",
                   u"OPM",
                   u"Pinoy Pop"});
    // No name here is shared with another family. Celtic alone resolves to World, while Celtic
    // Rock and Celtic Folk are whole names of Rock and of Country & Folk.
    add(u"World",
        {u"World Music",    u"World Fusion",   u"Global Bass", u"Worldbeat",   u"Ethnic Electronica",
         u"Oriental",       u"Middle Eastern", u"Arabic Pop",  u"Turkish Pop", u"Arabesque",
         u"Persian Pop",    u"Israeli Pop",    u"Klezmer",     u"Balkan",      u"Balkan Beat",
         u"Turbo Folk",     u"Greek",          u"Rebetiko",    u"Laiko",       u"Flamenco",
         u"Nuevo Flamenco", u"Fado",           u"Celtic",      u"Irish Folk",  u"Scottish",
         u"Nordic",         u"Scandinavian",   u"Russian",     u"Slavic",      u"Gypsy",
         u"Romani",         u"Polka",          u"Australian",  u"Didgeridoo",  u"Polynesian",
         u"Hawaiian"});
    // Musique Concrète is repeated in Experimental and resolves here. The two spellings have to
    // stay identical, accent included, for them to count as one name.
    add(u"Classical", {u"Classical",
                       u"Baroque",
                       u"Classical Period",
                       u"Romantic",
                       u"Impressionist",
                       u"Modern Classical",
                       u"Contemporary Classical",
                       u"Minimalist",
                       u"Post-Minimalist",
                       u"Neoclassical",
                       u"Neo-Romantic",
                       u"Avant-Garde Classical",
                       u"Spectral",
                       u"Electroacoustic",
                       u"Acousmatic",
                       u"Musique Concrète",
                       u"Opera",
                       u"Operetta",
                       u"Choral",
                       u"Sacred Music",
                       u"Chamber Music",
                       u"Symphony",
                       u"Orchestral",
                       u"Concerto",
                       u"Sonata",
                       u"String Quartet",
                       u"Piano Solo",
                       u"Early Music",
                       u"Medieval",
                       u"Renaissance",
                       u"Gregorian Chant"});
    // The lookup needs a whole name and the search only a part: "score" has no family, yet a
    // search for it returns Film Score, TV Score, Electronic Score and Synthwave Score.
    add(u"Soundtrack", {u"Soundtrack", u"Film Score", u"TV Score", u"Video Game Music", u"Anime Soundtrack",
                        u"Musical Theatre", u"Broadway", u"West End", u"Jingle", u"Library Music",
                        u"Production Music", u"Trailer Music", u"Epic Music", u"Cinematic",
                        u"Orchestral Soundtrack", u"Electronic Score", u"Synthwave Score"});
    // Drone, Glitch and Microsound resolve to Ambient & Downtempo, and Musique Concrète to
    // Classical. Spectral Music is not the Spectral of Classical, so it stays here.
    add(u"Experimental", {u"Experimental",   u"Avant-Garde",
                          u"Noise",          u"Power Electronics",
                          u"Harsh Noise",    u"Harsh Noise Wall",
                          u"Japanoise",      u"Sound Collage",
                          u"Plunderphonics", u"Musique Concrète",
                          u"Tape Music",     u"Free Improvisation",
                          u"Improv",         u"Sound Art",
                          u"Installation",   u"Drone",
                          u"Lowercase",      u"Onkyo",
                          u"Reductionism",   u"EAI",
                          u"Glitch",         u"Clicks & Cuts",
                          u"Microsound",     u"Generative",
                          u"Algorithmic",    u"Aleatoric",
                          u"Spectral Music"});
    // As the last family it can take no name from another: Gospel resolves to R&B & Soul, and a
    // name added here that already stands above would change only the listings and the search.
    add(u"Spoken & Other",
        {u"Spoken Word",   u"Poetry",     u"Slam Poetry", u"Audiobook",      u"Radio Drama",
         u"Comedy",        u"Stand-Up",   u"Podcast",     u"ASMR",           u"Field Recording",
         u"Nature Sounds", u"Meditation", u"Binaural",    u"Healing",        u"New Age",
         u"Worship",       u"Christian",  u"Gospel",      u"Praise",         u"Hymns",
         u"Religious",     u"Spiritual",  u"Devotional",  u"Children Music", u"Nursery Rhymes",
         u"Educational",   u"Holiday",    u"Christmas",   u"Halloween",      u"Novelty",
         u"Parody"});
    return families;
}

// Every subgenre once per family that lists it, with its family, lower-cased once.
struct SubgenreEntry {
    QString name;
    // Compared with a query that is lower-cased and trimmed, so a name in the table must not begin
    // or end with a blank or the lookup could not find it.
    QString lower;
    QString family;
};

// The first call also builds the families, through genreFamilies. That dependency must stay
// one-way: if building the families came to need these entries, each static would wait for the
// other's first value.
const QList<SubgenreEntry>& subgenreEntries() {
    static const QList<SubgenreEntry> entries = [] {
        QList<SubgenreEntry> all;
        for (const auto& family : genreFamilies()) {
            for (const QString& name : family.value) {
                // Appending in table order is what makes the first family win, since the lookup
                // stops at the first hit. Reggaeton gets four entries here, with Latin Urban in
                // front.
                all.append({name, name.toLower(), family.key});
            }
        }
        return all;
    }();
    return entries;
}

} // namespace

// The map lives until the program ends, so the reference may be kept, and later calls return the
// same map without building it again.
const OrderedMap<QStringList>& genreFamilies() {
    static const OrderedMap<QStringList> families = buildGenreFamilies();
    return families;
}

// "  SPEED garage " becomes "speed garage" and meets the House entry before the one of UK Sound,
// so the answer is House. Only blanks at the ends are removed, so a doubled blank inside a name
// prevents the match. Empty text equals no entry and gives no value, as an unknown genre does.
std::optional<QString> getFamilyForGenre(const QString& genre) {
    const QString wanted = genre.toLower().trimmed();
    for (const SubgenreEntry& entry : subgenreEntries()) {
        if (entry.lower == wanted) {
            return entry.family;
        }
    }
    return std::nullopt;
}

// Names keep the order of the families and are not made unique: Reggaeton appears four times and
// Drone twice. A caller that needs each name once has to remove the repeats itself.
QStringList getAllSubgenres() {
    static const QStringList all = [] {
        QStringList names;
        for (const SubgenreEntry& entry : subgenreEntries()) {
            names.append(entry.name);
        }
        return names;
    }();
    // Returned by value, but QStringList shares its data until one side changes it, so a call does
    // not copy the names.
    return all;
}

// Case does not matter and the text may stand anywhere in a name. Matches come in table order with
// repeats kept: "drone" returns Drone, Drone Metal and Drone again, the last from Experimental.
// Without a match the list is empty.
QStringList searchGenres(const QString& query) {
    // Tested before trimming, so only truly empty text stops here and gives an empty list.
    if (query.isEmpty()) {
        return {};
    }
    // A query of blanks trims to the empty text, which every name contains.
    const QString needle = query.toLower().trimmed();
    QStringList found;
    for (const SubgenreEntry& entry : subgenreEntries()) {
        if (entry.lower.contains(needle)) {
            found.append(entry.name);
        }
    }
    return found;
}
