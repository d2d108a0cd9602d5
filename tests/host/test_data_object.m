function test_data_object()
  % The data object: each malformed property gives its message behind the host's prefix;
  % well-formed variants are accepted.
  ref = quorvan_reference();
  t = ref.times; nt = numel(t);
  o = KirvoOptions();
  good = KirvoData();
  good.Y = ref.y{1}; good.Sigma_Y = ones(nt, 1); good.Z = zeros(10, 0); good.Sigma_Z = zeros(10, 0);
  prefix = 'Failed to read experimental data:\n';

  bad = {
    'Y',       [],                'Number of observables in data matrix (0) does not match model ny (1)'
    'Y',       zeros(nt, 2),      'Number of observables in data matrix (2) does not match model ny (1)'
    'Y',       zeros(nt + 1, 1),  'Number of time-points in data matrix does (8) not match provided time vector (7)'
    'Y',       single(good.Y),    'Data property Y must be a real double array!'
    'Sigma_Y', zeros(nt, 3),      'Number of observables in data-sigma matrix (3) does not match model ny (1)'
    'Sigma_Y', ones(2, 1),        'Number of time-points in data-sigma matrix (2) does not match provided time vector (7)'
    'Sigma_Y', -ones(nt, 1),      'Encountered sigma <= 0 in observedDataStdDev! value: -1.000000'
    'Z',       [],                'Number of time-points in event matrix (0) does not match provided nmaxevent (10)'
    'Z',       zeros(10, 1),      'Number of events in event matrix (1) does not match provided nz (0)'
    'Z',       zeros(9, 0),       'Number of time-points in event matrix (9) does not match provided nmaxevent (10)'
    'Sigma_Z', [],                'Number of time-points in event-sigma matrix (0) does not match provided nmaxevent (10)'
    'Sigma_Z', zeros(10, 2),      'Number of events in event-sigma matrix (2) does not match provided nz (0)'
    'conditionPreequilibration', eye(2),      'Number of preequilibration parameters (2x2) does not match model (4)'
    'conditionPreequilibration', [1 2 3],     'Number of preequilibration parameters (1x3) does not match model (4)'
    % a third dimension would pass the size checks folded into the columns
    'Z',       zeros(10, 0, 3),   'Data property Z must be a matrix (rows x columns), has size 10x0x3'
    'Y',       zeros(nt, 1, 2),   'Data property Y must be a matrix (rows x columns), has size 7x1x2'
    'conditionPreequilibration', ones(1, 1, 4), 'Data property conditionPreequilibration must be a matrix (rows x columns), has size 1x1x4'
    'conditionPreequilibration', int32([1 2 3 4]), 'Data property conditionPreequilibration must be a real double array!'
    % infinite values would make the likelihood infinite; NaN marks a value not measured
    'Y',       [good.Y(1:2); Inf; good.Y(4:end)], 'Data property Y holds inf at row 3, column 1: measurements and standard deviations must be finite, or NaN where not measured'
    'Y',       [-Inf; good.Y(2:end)],            'Data property Y holds -inf at row 1, column 1: measurements and standard deviations must be finite, or NaN where not measured'
    'Sigma_Y', [ones(nt - 1, 1); Inf],           'Data property Sigma_Y holds inf at row 7, column 1: measurements and standard deviations must be finite, or NaN where not measured'
  };
  for r = 1:rows(bad)
    d = good;
    d.(bad{r, 1}) = bad{r, 2};
    check_error(@() one_output(t, [1 1 1], [1 1 1 1], o, [], [], [], d), 'KIRVO:mex:setup', ...
                sprintf([prefix bad{r, 3}]), '%s = %s', bad{r, 1}, mat2str(size(bad{r, 2})));
  end

  % A structure has fields, not properties: it is refused as a whole, as is any other
  % array that is not an object.
  s = struct('Y', good.Y, 'Sigma_Y', good.Sigma_Y, 'Z', good.Z, 'Sigma_Z', good.Sigma_Z);
  for c = {{s, 'struct'}, {good.Y, 'double'}, {{good}, 'cell'}}
    check_error(@() one_output(t, [1 1 1], [1 1 1 1], o, [], [], [], c{1}{1}), 'KIRVO:mex:setup', ...
                sprintf([prefix 'Input 7 (data, the eighth argument) must be an object with the ' ...
                         'properties Y, Sigma_Y, Z and Sigma_Z, such as KirvoData(), or [], not a %s'], ...
                        c{1}{2}), 'data as a %s', c{1}{2});
  end

  % NaN keeps its meanings: a measurement not taken adds nothing to the likelihood, a NaN
  % standard deviation is the model's own (1 for this model).
  full = one_output(t, [1 1 1], [1 1 1 1], o, [], [], [], good);
  d = good; d.Sigma_Y(3) = NaN;
  sol = one_output(t, [1 1 1], [1 1 1 1], o, [], [], [], d);
  check_true(sol.status == 0 && abs(sol.llh - full.llh) < 1e-12, 'NaN in Sigma_Y is the model''s sigma');
  d1 = good; d1.Y = good.Y + 1;
  one = one_output(t, [1 1 1], [1 1 1 1], o, [], [], [], d1);
  d1.Y(3) = NaN;
  missing = one_output(t, [1 1 1], [1 1 1 1], o, [], [], [], d1);
  % each measured point one unit off (to the reference's accuracy) costs 0.5 + the constant term
  check_true(missing.status == 0 && abs((one.llh - missing.llh) + 0.5 + 0.5 * log(2 * pi)) < 1e-5, ...
             'NaN in Y is a measurement not taken');

  % Accepted: pre-equilibration constants as a row or a column, which start a pre-equilibration
  % (that this model does not reach a steady state is the run's business), or empty, which
  % starts none.
  warning('off', 'all');
  for c = {[1 1 1 1], [1; 1; 1; 1]}
    d = good;
    d.conditionPreequilibration = c{1};
    sol = one_output(t, [1 1 1], [1 1 1 1], o, [], [], [], d);
    check_true(sol.status ~= 0, 'conditionPreequilibration of size %s is used', mat2str(size(c{1})));
  end
  warning('on', 'all');
  d = good;
  d.conditionPreequilibration = zeros(0, 4);
  sol = one_output(t, [1 1 1], [1 1 1 1], o, [], [], [], d);
  check_true(sol.status == 0, 'an empty conditionPreequilibration starts no pre-equilibration');

  % The event data follow nmaxevent.
  o.nmaxevent = 3;
  d = good; d.Z = zeros(3, 0); d.Sigma_Z = zeros(3, 0);
  sol = Quorvan(t, [1 1 1], [1 1 1 1], o, [], [], [], d);
  check_true(sol.status == 0, 'event data of nmaxevent rows are accepted');
end

function sol = one_output(varargin)
  sol = Quorvan(varargin{:});
end
